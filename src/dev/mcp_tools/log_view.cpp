/*
 * Renders a server's log answer as plain text: run headers, log lines, the note on hidden lines
 * and the exception groups. `format_server_log` puts the whole together from the smaller
 * functions, which return an empty string when they have nothing to tell, so the caller can leave
 * that part out. The functions keep no state and work from the answer they are given.
 */
#include "dev/mcp_tools/log_view.h"

#include <fmt/format.h>

#include <ctime>
#include <optional>

namespace varu::dev {

namespace {

std::string plural(std::uint32_t n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

std::string join(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.append(between);
    out.append(p);
  }
  return out;
}

std::string exception_line(const ExceptionGroup& g) {
  const std::string plugin = g.plugin.value_or("?");
  const std::string bracketed = fmt::format("[{}]", plugin);
  const std::string prefix = g.title.starts_with(bracketed) ? std::string() : bracketed + " ";
  const std::string exception = g.exception && *g.exception != g.title ? " | " + *g.exception : std::string();
  const std::string frame = g.frame ? " | at " + *g.frame : std::string();
  return fmt::format("- {}{}× {}{}{}{} (#{})\n", g.fresh ? "new, " : "", g.count, prefix, g.title, exception, frame,
                     g.last_seq);
}

}  // namespace

std::string clock_time_text(std::uint64_t unix_ms) {
  const auto secs = static_cast<std::time_t>(unix_ms / 1000);
  struct tm local {};
  if (::localtime_r(&secs, &local)) return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
  // Used when the local time can't be had, and marked UTC so it isn't taken for local: 3661000 ms
  // gives "01:01:01 UTC".
  return fmt::format("{:02}:{:02}:{:02} UTC", unix_ms / 3'600'000 % 24, unix_ms / 60'000 % 60, unix_ms / 1000 % 60);
}

std::string slowest_plugins_text(const ServerRunSummary& run) {
  if (run.slowest.empty()) return {};
  std::vector<std::string> parts;
  for (const auto& p : run.slowest) parts.push_back(fmt::format("{} {:.1f} s", p.plugin, static_cast<double>(p.ms) / 1000));
  return "slowest to enable: " + join(parts, ", ");
}

std::string format_run_summary(const ServerRunSummary& run) {
  std::string out = clock_time_text(run.started_at);
  if (!run.end) {
    out += ", running";
  } else {
    if (run.ended_at) out += " → " + clock_time_text(*run.ended_at);
    out += ", " + *run.end;
    // Exit code 0 is left out as unremarkable, except after a crash, where it is worth seeing.
    if (run.exit_code && (*run.exit_code != 0 || *run.end == "crashed")) out += fmt::format(", exit {}", *run.exit_code);
  }
  if (run.ready_ms) out += fmt::format(", ready in {:.1f} s", static_cast<double>(*run.ready_ms) / 1000);
  if (run.adopted) out += ", read back after a host restart";
  if (run.truncated) out += ", its first lines left the buffer";
  return out;
}

std::string format_run_header(const ServerRunSummary& run, const std::vector<ServerRunSummary>& runs) {
  // An empty list still counts as one run, the one being described.
  const std::size_t kept = runs.empty() ? 1 : runs.size();
  // Relies on `runs` having the newest run last.
  const bool current = !runs.empty() && runs.back().number == run.number;
  std::string out = fmt::format("Run {} ({} kept{}): {}", run.number, kept, current ? ", the current one" : "",
                                format_run_summary(run));
  if (const std::string slowest = slowest_plugins_text(run); !slowest.empty()) out += "; " + slowest;
  return out;
}

std::string hidden_lines_text(const HiddenReport& hidden) {
  const HiddenCounts& c = hidden.counts;
  if (c.total == 0) return {};
  std::vector<std::string> rules;
  // Counts and rule names are matched by index, and the loop stops at the shorter list. Rules that
  // hid nothing are skipped.
  for (std::size_t i = 0; i < c.per_rule.size() && i < hidden.rules.size(); ++i)
    if (c.per_rule[i] > 0) rules.push_back(fmt::format("{} {}", hidden.rules[i], c.per_rule[i]));
  std::string out = fmt::format("{} hidden by logs.hide ({})", plural(c.total, "line"), join(rules, ", "));
  std::vector<std::string> kinds;
  if (c.errors > 0) kinds.push_back(plural(c.errors, "error"));
  if (c.warnings > 0) kinds.push_back(plural(c.warnings, "warning"));
  if (!kinds.empty()) out += fmt::format(", {} among them", join(kinds, " and "));
  return out;
}

// Separators appear when the answer spans several runs and no single one was asked for. `cursor`
// only moves forward, so runs and lines must both be in ascending order.
std::vector<std::string> format_log_lines(const ServerLogAnswer& view, bool numbered) {
  std::vector<std::string> out;
  const bool stacking = !view.run && view.runs.size() > 1;
  std::size_t cursor = 0;
  std::optional<std::uint32_t> separated;
  for (const auto& line : view.lines) {
    if (stacking) {
      // Past every run that ended at or before this line.
      while (cursor < view.runs.size() && view.runs[cursor].end_seq && *view.runs[cursor].end_seq <= line.seq) ++cursor;
      // `separated` starts empty and so differs from any run number, which gives the first run its
      // separator too. A run without lines in the view gets none.
      if (cursor < view.runs.size() && separated != view.runs[cursor].number) {
        const ServerRunSummary& run = view.runs[cursor];
        out.push_back(fmt::format("── run {}, {} ──", run.number, format_run_summary(run)));
        separated = run.number;
      }
    }
    out.push_back(numbered ? fmt::format("#{} {}", line.seq, line.text) : line.text);
  }
  return out;
}

std::string format_server_log(const ServerLogAnswer& view) {
  std::string out;
  if (view.run) out += format_run_header(*view.run, view.runs) + "\n\n";
  // A ready `text` takes the place of the numbered lines.
  if (!view.text) {
    for (const auto& entry : format_log_lines(view, /*numbered=*/true)) out += entry + "\n";
    if (view.lines.empty()) out += "(no lines)\n";
  } else {
    out += *view.text + "\n";
  }
  if (view.hidden) {
    // The note is empty when the rules hid nothing, and then no line is added.
    if (const std::string note = hidden_lines_text(*view.hidden); !note.empty())
      out += fmt::format("({}: raw: true shows them)\n", note);
  }
  if (!view.exceptions.empty()) {
    out += fmt::format("\nExceptions ({}):\n", view.exceptions.size());
    for (const auto& g : view.exceptions) out += exception_line(g);
  }
  if (view.next_seq) out += fmt::format("\n(source {}, next line #{})", view.source, *view.next_seq);
  return out;
}

}  // namespace varu::dev
