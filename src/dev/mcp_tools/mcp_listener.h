// Starting, reading and stopping the bench MCP endpoint. A start binds one
// listener (the `mcpPort` setting, else the port `mcp.json` saved, else
// one the system picks), chooses the token (the `mcpToken` setting of 8
// bytes or more once trimmed, else a new one at every start: a saved token
// may have reached others), writes `mcp.json` and serves until the stop. A
// taken port falls back to a free one, with a new token whatever the
// setting (agents set up for the old port hand their token to its holder)
// and a warning that says so; the record then names the port it moved from
// (`moved_from`). A second start answers the running endpoint.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "dev/mcp/mcp_info.h"
#include "dev/mcp_tools/mcp_context.h"

namespace varu::dev {

core::Result<McpInfo> start_mcp_listener(const SharedMcpContext& context);
// A copy of the running endpoint's record, its `cli` and `stdioCommand`
// made again when the tool's path changed since the start; none when none
// runs.
std::optional<McpInfo> mcp_info(const McpContext& context);
// Ends the endpoint: no new connections, every event stream ends.
// `mcp.json` stays. Whether one ran.
bool stop_mcp_listener(const McpContext& context);

// The token a start uses on the port it asked for: the setting trimmed when
// that is 8 bytes or more, else a new 64-hex one.
std::string choose_mcp_token(const std::optional<std::string>& setting);

}  // namespace varu::dev
