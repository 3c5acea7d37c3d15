/*
 * Picks one process out of a scan of /proc, either straight from the list of stats by session or
 * parent, or by working folder through a table built first. Table keys and look-ups both pass
 * through `folder_key`, so a folder is found only when both sides spell it alike. A table is a
 * snapshot, so `newest_process_in` compares its entries with the running processes before it
 * answers.
 */
#include "dev/process/process_table.h"

#include <system_error>

#include "core/util/real_path.h"
#include "dev/process/server_files.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// The newest of the processes that `keep` selects, else `fallback`.
template <class Keep>
std::uint32_t newest(const std::vector<core::proc::Stat>& processes, std::uint32_t fallback, Keep keep) {
  std::optional<std::pair<std::uint64_t, std::uint32_t>> best;
  for (const core::proc::Stat& p : processes) {
    if (!keep(p)) continue;
    // `>=` lets a later entry replace an equal one: of start times 200, 300 and 300, the second
    // 300 wins.
    if (!best || p.starttime >= best->first) best = std::make_pair(p.starttime, p.pid);
  }
  return best ? best->second : fallback;
}

}  // namespace

std::uint32_t session_process_pid(const std::vector<core::proc::Stat>& processes, std::uint32_t leader, std::string_view name) {
  return newest(processes, leader, [&](const core::proc::Stat& p) { return p.session == leader && p.comm == name; });
}

std::uint32_t session_process_pid(std::uint32_t leader, std::string_view name) {
  return session_process_pid(list_pids(), leader, name);
}

std::uint32_t newest_child_pid(const std::vector<core::proc::Stat>& processes, std::uint32_t parent, std::string_view name) {
  return newest(processes, parent, [&](const core::proc::Stat& p) { return p.ppid == parent && p.comm == name; });
}

std::uint32_t newest_child_pid(std::uint32_t parent, std::string_view name) {
  return newest_child_pid(list_pids(), parent, name);
}

std::string folder_key(const fs::path& folder) {
  // Built, not assigned: GCC 12 misreads an assignment to an empty string at -O2.
  std::string key(folder.is_absolute() ? "/" : "");
  for (const fs::path& part : folder.relative_path()) {
    if (part.empty()) continue;
    // The root already ends in '/', so "/a//b/" grows as "/", "/a", "/a/b" without a doubled
    // slash.
    if (!key.empty() && key.back() != '/') key += '/';
    key += part.string();
  }
  return key;
}

ProcessTable process_table(std::string_view name) {
  ProcessTable table;
  for (const core::proc::Stat& p : list_pids()) {
    if (p.comm != name) continue;
    auto cwd = core::proc::cwd_of(p.pid);
    // A process may end between the listing and this read; without a folder it has no key to stand
    // under.
    if (!cwd) continue;
    table.by_folder[folder_key(*cwd)].emplace_back(p.pid, p.starttime);
  }
  return table;
}

std::optional<std::uint32_t> newest_process_in(const ProcessTable& table, const fs::path& folder) {
  auto it = table.by_folder.find(folder_key(core::canonical_or_given(folder)));
  if (it == table.by_folder.end()) return std::nullopt;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> best;
  for (const auto& [pid, start] : it->second) {
    auto now = process_start_time(pid);
    // A pid can be given to a new process once its own has ended; the differing start time gives
    // that away.
    if (!now || now->starttime != start || !pid_alive(pid)) continue;
    if (!best || start >= best->first) best = std::make_pair(start, pid);
  }
  if (!best) return std::nullopt;
  return best->second;
}

std::shared_ptr<const ProcessTable> ProcessTableCache::table(std::string_view name) {
  if (name != "java") return std::make_shared<const ProcessTable>(process_table(name));
  // Held while a table is built: concurrent look-ups wait for one scan.
  base::MutexLock lock(mutex_);
  // Read before the scan, so a table's second counts from the start of its scan, not from its end.
  const auto now = core::async::Clock::now();
  if (java_ && stamp_ && now - *stamp_ < std::chrono::seconds(1)) return java_;
  java_ = std::make_shared<const ProcessTable>(process_table(name));
  stamp_ = now;
  return java_;
}

void ProcessTableCache::clear() {
  base::MutexLock lock(mutex_);
  // Callers that still hold the old table keep it alive through their own pointer.
  java_.reset();
  stamp_.reset();
}

}  // namespace varu::dev
