// The bench's MCP endpoint as the dev host sees it: the context the host
// hands the MCP server (made once with the host's state), and the running
// endpoint's `url` for the host's log. Starting, reading and stopping are
// `start_mcp_listener`, `mcp_info` and `stop_mcp_listener`.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/task.h"
#include "dev/manager/dev_manager.h"
#include "dev/mcp/mcp_info.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/mcp_listener.h"

namespace varu::dev {

// The context of a host: its manager, task list, live shares and bot tests
// (new ones when none are given), a new endpoint state and a new targets
// state.
std::shared_ptr<McpContext> make_mcp_context(std::shared_ptr<DevManager> manager,
                                             std::shared_ptr<core::TaskList> tasks,
                                             std::shared_ptr<Shares> shares,
                                             std::shared_ptr<BotTests> bot_tests = nullptr);

// The running endpoint's `url`, or none.
std::optional<std::string> mcp_endpoint_url(const std::optional<McpInfo>& info);

}  // namespace varu::dev
