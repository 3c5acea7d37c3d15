#include "dev/mcp_tools/targets_seam.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace varu::dev {

core::async::WatchReceiver<std::uint64_t> watch_tools_signature(const McpContext& context) {
  return context.mcp->idle_signature();
}

std::shared_ptr<std::atomic<std::size_t>> open_stream_count(const McpContext& context) {
  return context.mcp->idle_streams();
}

void start_target_refresher(const McpContext&, const core::async::CancelToken&) {}

void end_mcp_session(const McpContext& context, const std::string& session) {
  context.mcp->sessions()->remove_mcp_session(session);
}

std::vector<nlohmann::ordered_json> steward_tool_entries(const McpContext&) { return {}; }

std::optional<StewardCall> call_steward_tool(const McpContext&, const std::optional<std::string>&, std::string_view,
                                             const nlohmann::ordered_json&) {
  return std::nullopt;
}

core::Result<nlohmann::ordered_json> route_client_call(const McpContext&, const std::optional<std::string>&,
                                                       std::string_view target, std::string_view,
                                                       const nlohmann::ordered_json&, std::chrono::seconds) {
  return core::fail(core::CoreError::area(
      "dev_unknown_client", fmt::format("There's no test client, game or server \"{}\".", target), {}, std::nullopt));
}

core::Result<nlohmann::ordered_json> targets_document(const McpContext&, const std::optional<std::string>& target) {
  if (target)
    return core::fail(core::CoreError::area(
        "dev_unknown_target", fmt::format("There's no running server or client \"{}\".", *target), {}, std::nullopt));
  return nlohmann::ordered_json{{"targets", nlohmann::ordered_json::array()}, {"tools", 0}};
}

}  // namespace varu::dev
