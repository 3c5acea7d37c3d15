#include "dev/mcp_tools/tool_watchers.h"

#include <algorithm>

#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/command_error.h"
#include "core/log.h"
#include "dev/clients/steward_sessions.h"
#include "dev/mcp/steward_events.h"
#include "dev/mcp_tools/target_tools.h"
#include "dev/mcp_tools/targets.h"

namespace varu::dev {

namespace {

constexpr std::string_view kTarget = "varu_dev::mcp_tools";

// One attempt: the session opened, then the stream read to its end.
core::Status follow_once(const core::async::CancelToken& cancel, DevManager& manager, TargetsState& state,
                         const std::string& target_id, StewardSessions& connection) {
  std::shared_ptr<StewardClient> session = client_mcp_session(connection, "", "");
  VARU_TRY_VOID(steward_initialize(*session));
  return steward_follow_events(*session, connection.token(), cancel, [&](const SseEvent& event) {
    if (!event.data.is_object()) return;
    const auto method = event.data.find("method");
    if (method == event.data.end() || *method != "notifications/tools/list_changed") return;
    mark_tools_stale(state, std::vector<std::string>{target_id});
    // The discovery waits for the lock on a task of its own, so the stream
    // goes on being read meanwhile.
    state.spawn_task([&manager, &state] { list_targets(manager, state); });
  });
}

}  // namespace

void follow_tool_changes(const core::async::CancelToken& cancel, DevManager& manager, TargetsState& state,
                         const std::string& target_id, std::shared_ptr<StewardSessions> connection) {
  const auto first = std::chrono::duration_cast<core::async::Clock::duration>(state.limits().retry_first);
  const auto most = std::chrono::duration_cast<core::async::Clock::duration>(state.limits().retry_most);
  auto delay = first;
  while (!cancel.is_cancelled()) {
    core::Status attempt = follow_once(cancel, manager, state, target_id, *connection);
    if (cancel.is_cancelled()) return;
    if (attempt) {
      delay = first;
    } else {
      if (core::log::enabled(core::log::Level::Debug, kTarget))
        core::log::write(core::log::Level::Debug, kTarget, "following its tool changes failed",
                       {{"target", target_id},
                        {"error", core::error_code(attempt.error()) + ": " + core::error_user_message(attempt.error())}});
      delay = std::min(delay * 2, most);
    }
    if (!core::async::sleep_for(delay, cancel)) return;
  }
}

void sync_tool_watchers(DevManager& manager, TargetsState& state, const std::vector<Target>& targets) {
  const std::size_t streams = state.open_streams().load();
  state.watchers().with([&](auto& table) {
    for (auto it = table.begin(); it != table.end();) {
      const bool kept = streams > 0 && std::any_of(targets.begin(), targets.end(), [&](const Target& t) {
                          return t.id == it->first && t.key == it->second.key && !t.error;
                        });
      if (kept) {
        ++it;
        continue;
      }
      it->second.token.cancel();
      it = table.erase(it);
    }
    if (streams == 0) return;
    for (const Target& t : targets) {
      if (t.error || table.contains(t.id)) continue;
      std::shared_ptr<StewardSessions> connection = target_connection(manager, state, t);
      if (!client_mcp_session(*connection, "", "")->tools_list_changed()) continue;
      core::async::CancelToken token;
      table.emplace(t.id, TargetsState::Watcher{t.key, token});
      state.spawn_task([token, &manager, &state, id = t.id, connection] {
        follow_tool_changes(token, manager, state, id, connection);
      }, true);
    }
  });
}

}  // namespace varu::dev
