// The step runner: one program of a workspace (an action, a build command)
// run from its argument vector, never through a shell, in a process group
// of its own with standard input on the null device. Its standard output and
// error are read by two readers into one bounded channel (a line ends at a
// line feed, a CR LF or a carriage return alone), the whole lines of
// each read as one item (one text, each line ended by a line feed, so a
// line costs no allocation of its own); the watch of the child's exit puts its item into
// the same channel, so the run waits on one receive bounded by its deadline
// for lines, the readers' end, the exit and the time limit. The run keeps
// the last 400 lines, waits a short drain for output still on its way after
// the exit, and kills the whole group at its time limit or when it is left
// early or cancelled.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/error.h"

namespace varu::dev {

// One program run.
struct StepSpec {
  std::string name;               // names the run in messages and in its record
  std::vector<std::string> argv;  // the program, then its arguments; at least one
  std::filesystem::path cwd;
  std::map<std::string, std::string> env;  // the step's own variables
  std::chrono::seconds timeout{1800};
};

// The fixed limits of the runner and of the runs around it; tests shorten
// them.
struct StepLimits {
  // How long a run waits for output still on its way after the exit.
  std::chrono::milliseconds drain{2000};
  // The interval of the live output events of a run.
  std::chrono::milliseconds batch{100};
  // The time limit of a parameter's value command.
  std::chrono::milliseconds value_command{30000};
};

inline constexpr std::size_t kStepKeptLines = 400;
// Batches waiting in the channel (each at most one read's lines).
inline constexpr std::size_t kStepQueuedBatches = 64;
inline constexpr std::size_t kStepReadBuffer = 64 << 10;
// The longest line passed on whole: an unfinished line that grows past it
// is cut there and passed on with the marker at its end, and the rest goes
// on as a line of its own.
inline constexpr std::size_t kStepLineLimit = 64 << 10;
inline constexpr std::string_view kStepLineCutMarker = " [line cut at 64 KiB]";

// The record of one finished run.
struct StepRun {
  std::string workspace;
  std::string action;
  std::vector<std::string> argv;
  std::optional<std::int32_t> exit_code;  // a normal exit only
  bool ok = false;
  bool timed_out = false;
  std::uint64_t ms = 0;
  std::vector<std::string> output;  // the last 400 lines, oldest first
  std::uint64_t lines = 0;          // every line the run wrote
  bool cancelled = false;           // stopped by its caller before it ended
  bool operator==(const StepRun&) const = default;
};

// Called with the lines of each read as they arrive, in order, on the
// run's thread, each valid UTF-8 (what can't be read replaced); the views
// last only for the call.
using LineObserver = std::function<void(std::span<const std::string_view> lines)>;

// Runs the step. Its environment is the host's, then the step's `env`, then
// `vars` in order, a later value of a name replacing an earlier one. A
// program that can't start is `dev_action_failed` "The action {} couldn't
// start." (detail "{program}: {system error}"); a failed, killed or timed
// out run is an answer with `ok` false. When `cancel` fires the group is
// killed and the run ends at once, `cancelled` set. Blocking.
core::Result<StepRun> run_step(const StepSpec& step, const std::string& workspace,
                                    const std::vector<std::pair<std::string, std::string>>& vars,
                                    const LineObserver& observer, const StepLimits& limits = {},
                                    const std::optional<core::async::CancelToken>& cancel = std::nullopt);

}  // namespace varu::dev
