/*
 * Times plugin enabling as a small state machine fed one console line at a time. A line that
 * counts closes the pending plugin's timing, and an enable line then opens the next, so both share
 * one time. The caller keeps the tracker between calls and stops at false; the timings are ranked
 * separately.
 */
#include "dev/console/run_start.h"

#include <re2/re2.h>

#include <algorithm>

namespace varu::dev {

namespace {

constexpr std::uint64_t kHalfDayMs = 43'200'000;
constexpr std::uint64_t kDayMs = 86'400'000;

const re2::RE2& enable_pattern() {
  static const re2::RE2 re(R"(^(?:\[[^\]]+\] )?Enabling (\S+))");
  return re;
}
const re2::RE2& time_stamp_pattern() {
  static const re2::RE2 re(R"(^\[(\d{2}):(\d{2}):(\d{2})(?:[.,](\d{1,3}))?[\] ])");
  return re;
}

constexpr std::string_view kMilestones[] = {"Preparing level",  "Running delayed init tasks", "Starting remote control listener",
                                            "Starting GS4 status listener", "Done (", "Timings Reset"};

}  // namespace

std::optional<std::uint64_t> read_line_time(std::string_view line) {
  int h = 0, m = 0, s = 0;
  re2::StringPiece fraction;
  if (!re2::RE2::PartialMatch(line, time_stamp_pattern(), &h, &m, &s, &fraction)) return std::nullopt;
  std::uint64_t ms = ((static_cast<std::uint64_t>(h) * 60 + m) * 60 + s) * 1000;
  std::uint64_t frac = 0;
  for (char c : fraction) frac = frac * 10 + static_cast<std::uint64_t>(c - '0');
  // Scales the fraction to milliseconds: "5" becomes 500 and "12" becomes 120.
  for (std::size_t digits = fraction.size(); digits > 0 && digits < 3; ++digits) frac *= 10;
  return ms + frac;
}

bool track_start_line(RunStartTracker& t, const ConsoleLine& line) {
  if (t.done) return false;
  const std::string_view text = after_log_header(line.text);
  const bool ready = t.ready_pattern && re2::RE2::PartialMatch(line.text, *t.ready_pattern);
  std::optional<std::string> enabling;
  if (text.find("Enabling ") != std::string_view::npos) {
    std::string name;
    if (re2::RE2::PartialMatch(text, enable_pattern(), &name)) enabling = std::move(name);
  }
  // Other lines leave the pending plugin open and last_time unchanged.
  if (!enabling && !ready &&
      std::none_of(std::begin(kMilestones), std::end(kMilestones), [&](std::string_view m) { return text.starts_with(m); }))
    return true;

  std::uint64_t time = 0;
  if (t.use_line_time) {
    time = line.t;
  } else {
    auto printed = read_line_time(line.text);
    // Without a time the pending plugin stays open, though the ready line still ends the analysis.
    if (!printed) {
      t.done = ready;
      return !t.done;
    }
    time = *printed + t.day_offset;
    // Only a jump back of over half a day means midnight: 23:59:59 is 86,399,000 and 00:00:01 is
    // 1,000, which becomes 86,401,000, two seconds later.
    if (t.last_time && time + kHalfDayMs < *t.last_time) {
      t.day_offset += kDayMs;
      time += kDayMs;
    }
  }
  t.last_time = time;

  if (t.pending) {
    const std::uint64_t since = t.pending->second;
    // The difference is unsigned, so a time running backwards gives 0 instead of wrapping round.
    t.timings.push_back({std::move(t.pending->first), time > since ? time - since : 0});
    t.pending.reset();
  }
  if (enabling) t.pending.emplace(std::move(*enabling), time);
  t.done = ready || text.starts_with("Done (");
  return !t.done;
}

std::vector<PluginTiming> slowest_plugins(std::vector<PluginTiming> timings) {
  std::erase_if(timings, [](const PluginTiming& t) { return t.ms == 0; });
  std::sort(timings.begin(), timings.end(), [](const PluginTiming& a, const PluginTiming& b) {
    // Ties go by name because std::sort doesn't keep the order of equals.
    if (a.ms != b.ms) return a.ms > b.ms;
    return a.plugin < b.plugin;
  });
  if (timings.size() > 5) timings.resize(5);
  return timings;
}

}  // namespace varu::dev
