// Calls of one target's Steward tools on behalf of an agent: the target
// found by id or name in the recent snapshot, its tools, and a tool call in
// the caller's own Steward session (keyed by its MCP session, labelled with
// the agent the session store records), else in the dev host's own.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/mcp/session_store.h"
#include "dev/mcp_tools/targets_state.h"

namespace varu::dev {

// A copy of the tools of the target named by `text`; `dev_unknown_client`
// "There's no test client, game or server "{}"." when none has that id or
// name.
core::Result<nlohmann::ordered_json> find_target(DevManager& manager, TargetsState& state, std::string_view text);

// The tool result of the target's Steward, the call forwarded as it is (an
// unusable target is asked all the same). `session`: the caller's MCP
// session; a session the store doesn't know, or none, calls in the dev
// host's own.
core::Result<nlohmann::ordered_json> route_target_call(DevManager& manager, TargetsState& state,
                                                       const McpSessionStore* sessions,
                                                       const std::optional<std::string>& session,
                                                       std::string_view text, std::string_view tool,
                                                       const nlohmann::ordered_json& arguments,
                                                       std::chrono::milliseconds timeout);

}  // namespace varu::dev
