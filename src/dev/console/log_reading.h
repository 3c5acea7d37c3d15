// The blocks of reading a server's log for users and agents: which run is
// meant, the filter that turns raw log lines into console lines by level,
// search pattern and hide rules, and the small tests on the `since` argument
// and on a server's `logs/latest.log`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/console/hide_rules.h"
#include "dev/console/logs.h"

namespace re2 {
class RE2;
}

namespace varu::dev {

// Which run's log is meant.
struct RunSelector {
  enum class Kind { Current, Previous, Number, All };
  Kind kind = Kind::Current;
  std::uint32_t number = 0;  // for Number: 1 or more
  bool operator==(const RunSelector&) const = default;
};

// None, "", "current" (white space around allowed): the current run;
// "previous", "all", or a run number of 1 or more ("+3" too). Anything else
// is `InvalidInput` "Unknown run "{}": current, previous, a run's number or
// all." with the trimmed text.
core::Result<RunSelector> parse_run_selector(std::optional<std::string_view> text);

// The state of the line filter over the raw lines of a log file.
struct LogFilter {
  std::vector<std::string_view> lines;  // the remaining raw lines are those from `next` on
  std::size_t next = 0;                 // position of the next line (0: the file's first)
  std::size_t skip = 0;                 // lines passed over first; they still count for positions
  std::optional<LogLevel> min_level;    // lines without a level pass only for debug and info
  const re2::RE2* search = nullptr;     // the plain text must match it
  std::span<const HideRule> rules;
  HiddenCounts* hidden = nullptr;  // counts what the rules hid, when given
};

// The next line that passes, with `seq` its position in the file, `t` 0 and
// `err` false; none at the end.
std::optional<ConsoleLine> next_log_line(LogFilter& filter);

// True when `since` names a mark: given, not empty, not "start" and not a
// decimal number ("+" allowed).
bool since_names_mark(std::optional<std::string_view> since);

// `since`, or none when it is exactly "start".
std::optional<std::string_view> since_unless_start(std::optional<std::string_view> since);

// True when the folder is given and `logs/latest.log` in it is a regular
// file (links followed).
bool has_latest_log(const std::optional<std::filesystem::path>& server_dir);

}  // namespace varu::dev
