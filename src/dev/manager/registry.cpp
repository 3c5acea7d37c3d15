/*
 * Looks servers up in the manager's map and works out how one of them runs now. Both lookups hold
 * the registry lock as readers and hand out shared pointers, so an entry stays valid after the
 * lock is gone. The run question goes from the run held in memory to the configured location, then
 * to `run.json` checked against the live process, and last to a scan by process name and folder.
 */
#include "dev/manager/registry.h"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "base/ascii.h"
#include "dev/process/process_table.h"
#include "dev/process/run_file.h"
#include "dev/process/server_files.h"
#include "dev/machine/procscan.h"

namespace varu::dev {

namespace fs = std::filesystem;

core::Result<std::shared_ptr<ServerEntry>> find_dev_server(const DevManager& manager, std::string_view id) {
  base::ReaderLock lock(manager.registry_lock_);
  if (auto it = manager.servers_.find(id); it != manager.servers_.end()) return it->second;
  for (const auto& [key, entry] : manager.servers_) {
    auto link = entry->link();
    if (!link) continue;
    if (fmt::format("{}:{}", link->workspace_id, link->server_id) == id || link->server_id == id) return entry;
  }
  for (const auto& [key, entry] : manager.servers_) {
    if (base::equal_ignoring_ascii_case(entry->config().name, id)) return entry;
  }
  return core::fail(core::CoreError::area("dev_unknown_server", fmt::format("There's no dev server \"{}\".", id)));
}

std::vector<std::shared_ptr<ServerEntry>> server_handles(const DevManager& manager) {
  base::ReaderLock lock(manager.registry_lock_);
  std::vector<std::shared_ptr<ServerEntry>> out;
  out.reserve(manager.servers_.size());
  for (const auto& [key, entry] : manager.servers_) out.push_back(entry);
  return out;
}

CurrentRun current_run(DevManager& manager, const ServerEntry& entry) {
  // The run is fetched once and the same pointer is returned, so the answer is the run whose
  // status was checked.
  if (auto run = entry.run(); run && !std::holds_alternative<RunEnded>(run->status())) return CurrentAttached{run};

  const ServerConfig config = entry.config();
  if (std::holds_alternative<ExternalLocation>(config.location)) return CurrentExternal{};
  auto files = server_files_dir(config, manager.dev_home() / "servers");
  if (!files) return CurrentNone{};

  if (auto file = read_run_file(entry.record_folder)) {
    auto proc = process_start_time(file->pid);
    // A pid can be reused, so a recorded start time must match too; without one, a live pid is
    // enough.
    if (proc && (!file->start_time || *file->start_time == proc->starttime)) {
      if (file->detached) return CurrentRunning{session_process_pid(file->pid, file->process.value_or("java"))};
      return CurrentRunning{file->pid};
    }
    if (!(manager.host_flag() && file->detached)) {
      std::error_code ec;
      // The error code overload keeps a failed removal from throwing; the scan below still runs.
      fs::remove(run_file_path(entry.record_folder), ec);
    }
  }

  const auto link = entry.link();
  const std::string name = link ? link->process_name : "java";
  auto table = manager.process_tables().table(name);
  if (auto pid = newest_process_in(*table, *files)) return CurrentRunning{*pid};
  return CurrentNone{};
}

}  // namespace varu::dev
