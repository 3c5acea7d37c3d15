// The status of one attached run of a dev server, and the prepare times of
// a server (`prepare.json` in its record folder: how long its setup and
// rebuild steps took at its last start).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varu::dev {

struct RunStarting {
  bool operator==(const RunStarting&) const = default;
};
struct RunRunning {
  std::uint64_t startup_ms = 0;  // 0 when unknown
  bool operator==(const RunRunning&) const = default;
};
struct RunStopping {
  bool operator==(const RunStopping&) const = default;
};
struct RunEnded {
  std::optional<std::int32_t> exit_code;
  bool crashed = false;
  bool operator==(const RunEnded&) const = default;
};
struct RunNotRunning {
  bool operator==(const RunNotRunning&) const = default;
};
using RunStatus = std::variant<RunStarting, RunRunning, RunStopping, RunEnded, RunNotRunning>;

// Ended with or without an exit code, or not running.
bool run_status_ended(const RunStatus& status);
// "starting", "running", "stopping", "crashed" or "stopped" (not running
// reads like a stopped run).
std::string_view run_state_name(const RunStatus& status);

struct PrepareTimes {
  std::optional<std::uint64_t> rebuild_ms;
  std::optional<std::uint64_t> setup_ms;
  bool operator==(const PrepareTimes&) const = default;
};

// `prepare.json` in the record folder; both absent when it is missing,
// unreadable or invalid.
PrepareTimes read_prepare_times(const std::filesystem::path& record_folder);
// Writes only the times it has, `rebuild_ms` first ("{}" with neither).
void write_prepare_times(const std::filesystem::path& record_folder, const PrepareTimes& times);

}  // namespace varu::dev
