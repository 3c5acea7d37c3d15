/*
 * Finds a target by text in the recent snapshot, then either lists its tools or sends it one call.
 * Listing goes through target_tools and its cache, which refuses a target with an error; a call
 * goes straight to the target's connection and skips that check.
 */
#include "dev/mcp_tools/target_calls.h"

#include <fmt/format.h>

#include "dev/clients/steward_sessions.h"
#include "dev/mcp_tools/steward_tools.h"
#include "dev/mcp_tools/target_tools.h"
#include "dev/mcp_tools/targets.h"

namespace varu::dev {

namespace {

// Returns a copy, because lookup_target points into the snapshot, which this function holds just
// until it returns.
core::Result<Target> recent_target(DevManager& manager, TargetsState& state, std::string_view text) {
  const SharedSnapshot snapshot = recent_targets(manager, state);
  const Target* target = lookup_target(snapshot->targets, text);
  if (!target)
    return core::fail(
        core::CoreError::area("dev_unknown_client", fmt::format("There's no test client, game or server \"{}\".", text)));
  return *target;
}

}  // namespace

core::Result<nlohmann::ordered_json> find_target(DevManager& manager, TargetsState& state, std::string_view text) {
  const Target target = VARU_TRY(recent_target(manager, state, text));
  const ToolList tools = VARU_TRY(target_tools(manager, state, target));
  // The cached list is shared and const, so the caller gets an array of its own to change.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& tool : *tools) out.push_back(tool);
  return out;
}

core::Result<nlohmann::ordered_json> route_target_call(DevManager& manager, TargetsState& state,
                                                       const McpSessionStore* sessions,
                                                       const std::optional<std::string>& session,
                                                       std::string_view text, std::string_view tool,
                                                       const nlohmann::ordered_json& arguments,
                                                       std::chrono::milliseconds timeout) {
  const Target target = VARU_TRY(recent_target(manager, state, text));
  const std::shared_ptr<StewardSessions> endpoint = target_connection(manager, state, target);
  // Key and label are set together, and just when the store knows the session's agent; otherwise
  // both keep their initial value.
  std::string key, label;
  if (session && sessions) {
    if (auto agent = sessions->mcp_session_agent(*session)) {
      key = *session;
      label = std::move(*agent);
    }
  }
  return proxy_tool_call(*endpoint, key, label, tool, arguments, timeout);
}

}  // namespace varu::dev
