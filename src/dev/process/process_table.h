// Finding a dev server's Java process in the process table: the newest
// process of a name in a session (a detached server's JVM under the shell
// that leads its session), the newest child of a name, and the processes of
// a name by working folder (a server started outside the bench is found by
// the folder it runs in). The "java" table is cached for one second, so
// that many look-ups share one scan of /proc.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "core/async/clock.h"
#include "dev/machine/procscan.h"

namespace varu::dev {

// The newest process (latest start time; the later listed on a tie) named
// `name` in the session led by `leader`, else `leader`.
std::uint32_t session_process_pid(std::uint32_t leader, std::string_view name);
std::uint32_t session_process_pid(const std::vector<core::proc::Stat>& processes, std::uint32_t leader, std::string_view name);

// The newest child of `parent` named `name`, else `parent`.
std::uint32_t newest_child_pid(std::uint32_t parent, std::string_view name);
std::uint32_t newest_child_pid(const std::vector<core::proc::Stat>& processes, std::uint32_t parent, std::string_view name);

// A path as a key: its components without empty ones ("a//b/" is "a/b").
std::string folder_key(const std::filesystem::path& folder);

// The processes of one name by working folder: (pid, start time) in the
// order /proc lists them.
struct ProcessTable {
  std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint64_t>>> by_folder;
};

ProcessTable process_table(std::string_view name);

// The newest process listed under `folder` (canonicalised when it can be)
// that still runs with the listed start time; none when there is none.
std::optional<std::uint32_t> newest_process_in(const ProcessTable& table, const std::filesystem::path& folder);

// The table of "java" processes, built at most once a second; tables of
// other names are built every time.
class ProcessTableCache {
 public:
  std::shared_ptr<const ProcessTable> table(std::string_view name);
  // Drops the cached table, so the next look-up scans afresh.
  void clear();

 private:
  // Held while a table is built, so that callers at one moment share one scan.
  base::Mutex mutex_;
  std::optional<core::async::Clock::time_point> stamp_ VARU_GUARDED_BY(mutex_);
  std::shared_ptr<const ProcessTable> java_ VARU_GUARDED_BY(mutex_);
};

}  // namespace varu::dev
