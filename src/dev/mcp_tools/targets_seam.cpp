#include "dev/mcp_tools/targets_seam.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/command_error.h"
#include "dev/clients/agent_sessions.h"
#include "dev/clients/steward_sessions.h"
#include "dev/mcp_tools/bench_tools.h"
#include "dev/mcp_tools/status_tools.h"
#include "dev/mcp_tools/steward_tools.h"
#include "dev/mcp_tools/target_calls.h"
#include "dev/mcp_tools/target_tools.h"
#include "dev/mcp_tools/targets.h"

namespace varu::dev {

namespace {

using namespace std::chrono_literals;

// The longest a Steward tool call may take.
constexpr auto kStewardCallLimit = 600s;

bool routing_failed(const core::CoreError& e) {
  const std::string code = core::error_code(e);
  return code == "dev_unknown_tool" || code == "dev_unknown_target" || code == "dev_target_lacks_tool";
}

// The snapshot after every target's list was marked stale.
SharedSnapshot fresh_targets(const McpContext& context) {
  mark_tools_stale(*context.targets);
  return list_targets(*context.manager, *context.targets);
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

core::async::WatchReceiver<std::uint64_t> watch_tools_signature(const McpContext& context) {
  if (context.targets) return context.targets->watch_signature();
  return context.mcp->idle_signature();
}

std::shared_ptr<std::atomic<std::size_t>> open_stream_count(const McpContext& context) {
  // The count lives in the targets state; the pointer keeps the state alive.
  if (context.targets) return std::shared_ptr<std::atomic<std::size_t>>(context.targets, &context.targets->open_streams());
  return context.mcp->idle_streams();
}

void start_target_refresher(const McpContext& context, const core::async::CancelToken& shutdown) {
  if (context.targets) start_target_refresher(*context.manager, *context.targets, shutdown);
}

void end_mcp_session(const McpContext& context, const std::string& session) {
  end_agent_session(*context.mcp->sessions(), context.manager->test_clients(), session);
}

std::vector<nlohmann::ordered_json> steward_tool_entries(const McpContext& context) {
  if (!context.targets) return {};
  const SharedSnapshot snapshot = recent_targets(*context.manager, *context.targets);
  std::vector<nlohmann::ordered_json> out;
  for (const auto& [name, tool] : snapshot->tools.tools)
    if (!is_bench_tool(name)) out.push_back(steward_tool_entry(name, tool, snapshot->targets));
  return out;
}

std::optional<StewardCall> call_steward_tool(const McpContext& context, const std::optional<std::string>& session,
                                             std::string_view tool, const nlohmann::ordered_json& arguments) {
  if (!context.targets) return std::nullopt;
  TargetsState& state = *context.targets;
  SharedSnapshot snapshot = recent_targets(*context.manager, state);
  if (!snapshot->tools.tools.contains(std::string(tool))) {
    snapshot = fresh_targets(context);
    if (!snapshot->tools.tools.contains(std::string(tool))) return std::nullopt;
  }
  auto routed = route_steward_call(snapshot->tools, snapshot->targets, tool, arguments);
  if (!routed && routing_failed(routed.error())) {
    snapshot = fresh_targets(context);
    routed = route_steward_call(snapshot->tools, snapshot->targets, tool, arguments);
  }
  if (!routed) return StewardCall{core::fail(std::move(routed).error()), std::nullopt};

  const Target& target = routed->target;
  if (target.origin == TargetOrigin::TestClient)
    if (auto client = context.manager->test_clients().find(target.id)) client->touch(now_ms());
  std::string key, label;
  if (session) {
    if (auto client = context.mcp->sessions()->touch_mcp_session(*session)) {
      key = *session;
      // One key carries one label: the agent the store records.
      label = context.mcp->sessions()->mcp_session_agent(*session).value_or(*client);
    }
  }
  auto result = proxy_tool_call(*target_connection(*context.manager, state, target), key, label, tool,
                                routed->arguments, kStewardCallLimit);
  if (!result) {
    const std::string code = core::error_code(result.error());
    if (code == "steward_unreachable" || code == "steward_unauthorized") state.snapshot_cache().set(std::nullopt);
    return StewardCall{core::fail(std::move(result).error()), std::nullopt};
  }
  return StewardCall{std::move(*result), target.id};
}

core::Result<nlohmann::ordered_json> route_client_call(const McpContext& context,
                                                       const std::optional<std::string>& session,
                                                       std::string_view target, std::string_view tool,
                                                       const nlohmann::ordered_json& arguments,
                                                       std::chrono::seconds timeout) {
  if (!context.targets)
    return core::fail(core::CoreError::area(
        "dev_unknown_client", fmt::format("There's no test client, game or server \"{}\".", target), {}, std::nullopt));
  return route_target_call(*context.manager, *context.targets, context.mcp->sessions().get(), session, target, tool,
                           arguments, timeout);
}

core::Result<nlohmann::ordered_json> targets_document(const McpContext& context,
                                                      const std::optional<std::string>& target) {
  using nlohmann::ordered_json;
  auto unknown = [&] {
    return core::fail(core::CoreError::area(
        "dev_unknown_target", fmt::format("There's no running server or client \"{}\".", *target), {}, std::nullopt));
  };
  if (!context.targets) {
    if (target) return unknown();
    return ordered_json{{"targets", ordered_json::array()}, {"tools", 0}};
  }
  const SharedSnapshot snapshot = list_targets(*context.manager, *context.targets);
  if (!target) {
    std::size_t offered = 0;
    for (const auto& [name, tool] : snapshot->tools.tools) offered += is_bench_tool(name) ? 0 : 1;
    return ordered_json{{"targets", targets_json(snapshot->targets)}, {"tools", offered}};
  }
  const Target* found = lookup_target(snapshot->targets, *target);
  if (!found) return unknown();
  ordered_json tools = ordered_json::array();
  for (const auto& [name, tool] : snapshot->tools.tools) {
    if (std::find(tool.targets.begin(), tool.targets.end(), found->id) == tool.targets.end()) continue;
    const auto description = tool.tool.find("description");
    const std::string text =
        description != tool.tool.end() && description->is_string() ? description->get<std::string>() : std::string();
    tools.push_back(ordered_json{{"name", name}, {"description", first_sentence(text)}});
  }
  return ordered_json{{"target", target_json(*found)}, {"tools", std::move(tools)}};
}

}  // namespace varu::dev
