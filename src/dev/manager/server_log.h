// Reading what a dev server printed: from the console log the dev host keeps
// for the runs it holds, else from the server's own `logs/latest.log`, else
// through its Steward plugin. Each source gives the same answer: the last
// `tail` lines that pass the level, search and hide filters, the problems
// seen, what the hide rules took away, and for the console the runs.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/console/hide_rules.h"
#include "dev/console/log_reading.h"
#include "dev/console/logs.h"
#include "dev/manager/dev_manager.h"
#include "dev/process/attached_run.h"
#include "dev/records/runs.h"

namespace varu::dev {

struct LogQuery {
  std::optional<std::int64_t> tail;  // absent: 100; at least 1, at most 20000
  std::optional<std::string> level;  // all, debug, info, warn (warning), error
  std::optional<std::string> grep;   // a pattern, matched without case
  std::optional<std::string> since;  // a mark, "deploy", a number or an RFC 3339 time
  std::optional<std::string> run;    // current, previous, a number or all
  std::optional<std::string> mark;   // set after reading
  bool raw = false;                  // true: no hide rules, and the lines as `text` too
};

struct HiddenReport {
  HiddenCounts counts;
  std::vector<std::string> rules;  // the rules' texts, in the counts' order
};

struct ServerLogAnswer {
  std::string source;  // "console", "file" or "steward"
  std::vector<ConsoleLine> lines;
  std::optional<std::string> text;  // steward's, or the raw form asked for
  std::vector<ExceptionGroup> exceptions;
  std::optional<std::uint64_t> next_seq;
  std::optional<ServerRunSummary> run;
  std::vector<ServerRunSummary> runs;
  std::optional<HiddenReport> hidden;
};

core::Result<ServerLogAnswer> server_log(DevManager& manager, std::string_view id, const LogQuery& query);

// The kept runs a selector picks, oldest first; `dev_unknown_run` when it
// picks none.
core::Result<std::vector<std::shared_ptr<AttachedRun>>> resolve_run(
    const std::vector<std::shared_ptr<AttachedRun>>& kept, const RunSelector& selector);

// The lines of `latest.log` from line `from` on that pass the filter, the
// last `tail` of them, with the file's line count. Reads the file in
// pieces: memory stays bounded by `tail`.
//
// With `not_before_ms` (Unix ms), only the lines printed in that second or
// later are kept. The lines carry the server's local clock time only: the
// last dated line takes the day of the file's modification time (the day
// before when its clock reads later than that time), a clock that goes back
// by more than a minute passes midnight, and a line without a time has
// the time of the line before it (the first dated one for the lines before
// any). Without any dated line nothing is left out.
struct FileLogResult {
  std::vector<ConsoleLine> lines;
  std::uint64_t line_count = 0;
};
core::Result<FileLogResult> read_file_log(const std::filesystem::path& file, std::uint64_t from, std::size_t tail,
                                          LogFilter filter, std::optional<std::int64_t> not_before_ms = std::nullopt);

// The exception groups of the runs, oldest run first, whose latest
// occurrence is at or after `since`, merged by key: the count summed, the
// first occurrence of the earliest run, the rest of the latest; ordered by
// latest occurrence, oldest first.
std::vector<ExceptionGroup> problems_since(const std::vector<std::shared_ptr<AttachedRun>>& runs,
                                           std::uint64_t since);

nlohmann::ordered_json console_line_json(const ConsoleLine& line);
// The answer's record (the host's frame sorts its keys).
nlohmann::ordered_json server_log_json(const ServerLogAnswer& answer);

}  // namespace varu::dev
