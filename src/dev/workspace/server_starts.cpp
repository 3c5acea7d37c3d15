/*
 * Starts servers in bulk and takes single ones over, syncing the registry before looking servers
 * up. A resume reduces its ids to distinct ones and hands them to the listed start.
 */
#include "dev/workspace/server_starts.h"

#include <chrono>
#include <set>
#include <variant>

#include "core/async/wait.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/resume.h"
#include "dev/manager/server_status.h"

namespace varu::dev {

std::vector<ServerStart> start_listed_servers(DevManager& manager, const std::vector<std::string>& ids,
                                              const StartOptions& options) {
  sync_servers(manager, false);
  std::vector<ServerStart> out;
  // Each result is stored unchecked, so a failed start doesn't keep later servers from their turn.
  for (const auto& id : order_servers_for_start(manager, ids))
    out.emplace_back(id, start_server_with_backends(manager, id, options));
  return out;
}

std::vector<ServerStart> run_dev_resume(DevManager& manager, const StartOptions& options) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  // The set copies the id, which leaves the original free to move; a, b, a gives a, b.
  for (auto& id : resume_servers(manager).servers)
    if (seen.insert(id).second) ids.push_back(std::move(id));
  if (ids.empty()) return {};
  return start_listed_servers(manager, ids, options);
}

core::Result<ServerInfo> takeover_server(DevManager& manager, std::string_view id) {
  sync_servers(manager, false);
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  // Held until return, so the run state read next still holds for the stop and start among
  // operations taking this lock.
  auto guard = entry->operation_lock.lock(core::async::Until::forever());
  const CurrentRun current = current_run(manager, *entry);
  if (std::holds_alternative<CurrentExternal>(current))
    return core::fail(
        core::CoreError::area("dev_external", "This server runs elsewhere: the launcher can't start or stop it."));
  if (std::holds_alternative<CurrentAttached>(current))
    return server_status_record(manager, *entry, probe_server_port(*entry));
  // A failed stop returns here, before a second process could start.
  if (std::holds_alternative<CurrentRunning>(current))
    VARU_TRY_VOID(stop_process(manager, entry, std::chrono::seconds(stop_plan(*entry).timeout_s)));
  return start_and_refresh(manager, entry, StartOptions{});
}

}  // namespace varu::dev
