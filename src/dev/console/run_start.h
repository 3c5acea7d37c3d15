// The start analysis of a dev server's run, which times
// how long each plugin took to enable, read from the run's console lines:
// from a plugin's "Enabling X" line to the next line the analysis counts
// (the next enable line, a start milestone, the ready line or "Done (").
// Times come from each line's printed time stamp (with a day added when the
// clock passes midnight) or, when asked, from the time the line was read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev/console/logs.h"
#include "dev/records/runs.h"

namespace re2 {
class RE2;
}

namespace varu::dev {

// The state of the start analysis of one run.
struct RunStartTracker {
  bool use_line_time = false;            // each line's own `t` instead of its printed time
  const re2::RE2* ready_pattern = nullptr;  // the server's ready line, matched whole
  std::optional<std::uint64_t> last_time;
  std::uint64_t day_offset = 0;
  std::optional<std::pair<std::string, std::uint64_t>> pending;  // a plugin being enabled, since when
  std::vector<PluginTiming> timings;
  bool done = false;
};

// Takes one line of the run; false once the analysis has finished.
bool track_start_line(RunStartTracker& tracker, const ConsoleLine& line);

// The time printed at the start of a line ("[08:15:02.5 ...", "[08:15:02,123 "),
// as milliseconds of the day; none without one.
std::optional<std::uint64_t> read_line_time(std::string_view line);

// At most five timings: zero ones dropped, the largest first, equal ones by
// plugin name.
std::vector<PluginTiming> slowest_plugins(std::vector<PluginTiming> timings);

struct SlowestPlugins {
  std::vector<PluginTiming> slowest;
  bool finished = false;  // the analysis reached its end (the answer can be kept)
};

// Walks a run's console lines (a range of `ConsoleLine`, from the run's first
// line still kept to its end) through a fresh tracker and answers the slowest
// plugins of its start.
template <class Lines>
SlowestPlugins run_slowest_plugins(const Lines& lines, bool use_line_time, const re2::RE2* ready_pattern) {
  RunStartTracker tracker{.use_line_time = use_line_time, .ready_pattern = ready_pattern};
  for (const ConsoleLine& line : lines) {
    if (!track_start_line(tracker, line)) break;
  }
  return SlowestPlugins{slowest_plugins(std::move(tracker.timings)), tracker.done};
}

}  // namespace varu::dev
