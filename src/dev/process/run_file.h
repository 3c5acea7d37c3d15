// `run.json`, the on-disk record of one live run of a dev server in its run
// folder: which process it is (id and start time, so a recycled id is not
// taken for it), who started it, how, and whether it became ready or was
// asked to stop. A dev host that didn't start the server finds it again
// through this file. Writing drops its failures; reading gives none for a
// missing, unreadable or invalid file, never a part of one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/thread_annotations.h"
#include "dev/machine/procscan.h"
#include "dev/records/server_config.h"

namespace varu::dev {

struct RunFile {
  std::uint32_t pid = 0;        // the exit-code wrapper shell
  std::uint32_t owner_pid = 0;  // the dev host that started the run
  std::string started_at;       // RFC 3339
  std::optional<std::uint64_t> start_time;  // field 22 of /proc/{pid}/stat
  bool detached = false;
  std::optional<std::uint64_t> startup_ms;
  std::optional<ServerKind> kind;
  std::optional<std::string> ready;    // the ready pattern's source
  std::optional<std::string> process;  // the server's Java process name
  bool stop_requested = false;
  bool operator==(const RunFile&) const = default;
};

// The compact JSON text of the record (absent values left out, no null).
std::string encode_run_file(const RunFile& run);
// The record of a text; none when it isn't a valid one.
std::optional<RunFile> decode_run_file(std::string_view text);

std::filesystem::path run_file_path(const std::filesystem::path& run_folder);
void write_run_file(const std::filesystem::path& run_folder, const RunFile& run);
std::optional<RunFile> read_run_file(const std::filesystem::path& run_folder);

// Reads the file, changes it and writes it back, under `run_lock` (one per
// run), so that two updates at the same moment (readiness and a stop
// request) both stay. A missing or invalid file is left alone; false then.
bool update_run_file(base::Mutex& run_lock, const std::filesystem::path& run_folder,
                     const std::function<void(RunFile&)>& change) VARU_EXCLUDES(run_lock);

// The start time of the live process with this id, none when it is gone or
// a zombie.
std::optional<std::uint64_t> live_start_time(std::uint32_t pid);

// The run's process still runs: its id has a live entry and, when the file
// has a start time, the entry's equals it.
bool run_is_live(const RunFile& run);

}  // namespace varu::dev
