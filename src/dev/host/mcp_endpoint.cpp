#include "dev/host/mcp_endpoint.h"

#include <utility>

#include "dev/mcp_tools/targets_state.h"

namespace varu::dev {

std::shared_ptr<McpContext> make_mcp_context(std::shared_ptr<DevManager> manager,
                                             std::shared_ptr<core::TaskList> tasks,
                                             std::shared_ptr<Shares> shares,
                                             std::shared_ptr<BotTests> bot_tests) {
  auto context = std::make_shared<McpContext>();
  context->manager = std::move(manager);
  context->tasks = std::move(tasks);
  context->mcp = std::make_shared<McpState>();
  context->targets = std::make_shared<TargetsState>();
  context->shares = std::move(shares);
  context->bot_tests = bot_tests ? std::move(bot_tests) : std::make_shared<BotTests>();
  return context;
}

std::optional<std::string> mcp_endpoint_url(const std::optional<McpInfo>& info) {
  if (!info) return std::nullopt;
  return info->url;
}

}  // namespace varu::dev
