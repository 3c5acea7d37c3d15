/*
 * Reads raw log lines one at a time through a level, search and hide rule filter, and interprets
 * the run and `since` arguments. The filter's progress lives in the `LogFilter` the caller holds,
 * so repeated calls to `next_log_line` continue where the last one stopped. The views in it must
 * outlive the filter, while the returned lines own their text.
 */
#include "dev/console/log_reading.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/util/decimal.h"
#include "core/util/utf8.h"

namespace varu::dev {

core::Result<RunSelector> parse_run_selector(std::optional<std::string_view> text) {
  if (!text) return RunSelector{};
  const std::string_view t = core::trim_unicode(*text);
  if (t.empty() || t == "current") return RunSelector{};
  if (t == "previous") return RunSelector{RunSelector::Kind::Previous};
  if (t == "all") return RunSelector{RunSelector::Kind::All};
  // Zero fails the second test and falls through to the error below, as does text that isn't a
  // number.
  if (auto n = core::parse_decimal<std::uint32_t>(t); n && *n >= 1) return RunSelector{RunSelector::Kind::Number, *n};
  return core::fail(core::CoreError::invalid_input(
      fmt::format("Unknown run \"{}\": current, previous, a run's number or all.", t)));
}

std::optional<ConsoleLine> next_log_line(LogFilter& f) {
  if (f.next < f.skip) f.next = f.skip;
  // Sized up front so that rules which hide nothing still show a 0.
  if (f.hidden && f.hidden->per_rule.size() < f.rules.size()) f.hidden->per_rule.resize(f.rules.size(), 0);
  // Level, search, then the hide rules, which count what they take away.
  auto shown = [&f](std::string_view text, const std::optional<LogLevel>& level) {
    // Relies on the levels being ordered by severity. With a minimum of warn, a line without a
    // level is dropped; with info it passes.
    if (f.min_level && (level ? *level < *f.min_level : *f.min_level > LogLevel::Info)) return false;
    if (f.search && !re2::RE2::PartialMatch(text, *f.search)) return false;
    if (auto rule = hiding_rule(f.rules, text)) {
      if (f.hidden) count_hidden(*f.hidden, *rule, level);
      return false;
    }
    return true;
  };
  while (f.next < f.lines.size()) {
    // Moves on before filtering, so a dropped line is not read again and `seq` still counts it.
    const std::size_t position = f.next++;
    const std::string_view raw = last_carriage_piece(f.lines[position]);
    // A plain line (the common case) is filtered before anything is copied.
    // (No carriage return is left in `raw`; two memchr beat a per-byte set test.)
    if (raw.find('\x1b') == std::string_view::npos && raw.find('\x07') == std::string_view::npos) {
      const std::optional<LogLevel> level = log_line_level(raw);
      if (!shown(raw, level)) continue;
      return ConsoleLine{.seq = position, .t = 0, .text = std::string(raw), .err = false, .level = level};
    }
    // Level, search and rules look at the text without escapes, so a colour code before "[10:00:04
    // ERROR]" doesn't hide the level.
    ParsedConsoleLine parsed = console_line_parse(raw);
    const std::optional<LogLevel> level = log_line_level(parsed.text);
    if (!shown(parsed.text, level)) continue;
    return ConsoleLine{.seq = position, .t = 0, .text = std::move(parsed.text), .segments = std::move(parsed.segments),
                       .err = false, .level = level};
  }
  return std::nullopt;
}

bool since_names_mark(std::optional<std::string_view> since) {
  if (!since || since->empty() || *since == "start") return false;
  return !core::parse_decimal<std::uint64_t>(*since);
}

std::optional<std::string_view> since_unless_start(std::optional<std::string_view> since) {
  // An absent `since` compares unequal to "start" and is returned as it came.
  if (since == "start") return std::nullopt;
  return since;
}

bool has_latest_log(const std::optional<std::filesystem::path>& server_dir) {
  if (!server_dir) return false;
  std::error_code ec;
  // With the error code overload a missing file gives false instead of an exception.
  return std::filesystem::is_regular_file(*server_dir / "logs" / "latest.log", ec);
}

}  // namespace varu::dev
