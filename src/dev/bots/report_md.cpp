/*
 * Turns a finished report into Markdown in one forward pass, without touching the disk or changing
 * the report. `render_report_md` appends the sections to a single string in a fixed order. For the
 * bots' table it asks the small cell functions for one piece of text per column, and they give "-"
 * where there is no measurement to show. Sections without content are left out, apart from the
 * bots, the server and the expectations, whose headings are always written.
 */
#include "dev/bots/report_md.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/util/split.h"
#include "dev/bots/bot_texts.h"
#include "dev/bots/tool_results.h"
#include "dev/bots/verdicts.h"

namespace varu::dev {

namespace {

std::string verdict_cell(BotVerdict v) {
  switch (v) {
    case BotVerdict::Passed: return "passed";
    case BotVerdict::Failed: return "FAILED";
    case BotVerdict::Disconnected: return "DISCONNECTED";
    case BotVerdict::NotJoined: return "NOT JOINED";
  }
  // Reached only by a value outside the enumerators. With no `default` in the switch, a compiler
  // can still warn when a new verdict has no case.
  return "passed";
}

// A join error wins over a recorded time, so a bot that failed to join never shows a duration.
// 12345 ms becomes "12.3 s".
std::string join_cell(const BotReport& b) {
  if (!b.client_id || b.join_error || !b.join_ms) return "-";
  return fmt::format("{:.1f} s", static_cast<double>(*b.join_ms) / 1000.0);
}

// The count and the longest stall come from different places: `stall_total` also considers the
// counted figure, the maximum only the list. One listed stall of 1500.25 ms with a count of 3
// gives "3 (longest 1500.25 ms)". Packets without stalls give "0", while "-" means there are no
// packet statistics.
std::string stalls_cell(const BotReport& b) {
  if (!b.packets) return "-";
  double longest = 0;
  for (const Stall& s : b.packets->stalls) longest = std::max(longest, s.ms);
  const std::uint64_t count = stall_total(*b.packets);
  if (longest > 0) return fmt::format("{} (longest {} ms)", count, display_number(longest));
  return std::to_string(count);
}

std::string figure_or_dash(const std::optional<double>& v) { return v ? display_number(*v) : "-"; }

std::string keepalive_cell(const BotReport& b) {
  if (!b.packets || !b.packets->keepalive) return "-";
  const KeepAlive& k = *b.packets->keepalive;
  return fmt::format("{} / {} ms", figure_or_dash(k.median_ms), figure_or_dash(k.max_ms));
}

std::string client_cell(const BotReport& b) {
  if (!b.rss_max_mb && !b.cpu_avg) return "-";
  return fmt::format("{} MiB / {} %", b.rss_max_mb ? std::to_string(*b.rss_max_mb) : "-", figure_or_dash(b.cpu_avg));
}

// The first cause that applies wins: the join error, then the first disconnect, then the
// behavior's own output. Later disconnects show only in the count column.
std::string note_cell(const BotReport& b) {
  // Free text goes through `table_cell` because a raw `|` or line break would split the table row.
  if (b.join_error) return table_cell(*b.join_error, 140);
  if (!b.disconnects.empty()) {
    const Disconnect& d = b.disconnects.front();
    return fmt::format("{} at {} s{}", d.state, display_number(d.at_s),
                       d.reason ? ": " + table_cell(*d.reason, 120) : std::string());
  }
  if (!b.outcome) return {};
  const auto lines = core::split_lines(b.outcome->text);
  if (lines.empty()) return {};
  if (b.outcome->ok) {
    if (auto movement = movement_note(b.outcome->text)) return *movement;
    return table_cell(lines.back(), 100);
  }
  // The markers are the outer loop, so the whole output is searched for "✗" before any "FAIL"
  // counts. With "step 2 FAILED" followed by " ✗ expected 3", the second line becomes the note.
  for (std::string_view marker : {"✗", "FAIL"}) {
    for (std::string_view line : lines) {
      if (line.find(marker) != std::string_view::npos) return table_cell(line, 140);
    }
  }
  return table_cell(lines.back(), 140);
}

void check_lines(std::string& out, const std::vector<Check>& checks) {
  for (const Check& c : checks) out += fmt::format("- {} {}: {}\n", c.ok ? "ok" : "FAIL", c.name, c.text);
}

}  // namespace

std::string render_report_md(const Report& r) {
  std::string out;
  // The scenario may be any JSON value, so its type is checked before a member is looked up.
  // Without a text `name` the title falls back to the run's id.
  const auto name = r.scenario.is_object() ? r.scenario.find("name") : r.scenario.end();
  const std::string title =
      r.scenario.is_object() && name != r.scenario.end() && name->is_string() ? name->get<std::string>() : r.id;
  out += fmt::format("# Bot test {}: {}\n\n", title, verdict_word(r.verdict));
  out += fmt::format("{}\n\n", r.summary);

  std::uint64_t duration = 0;
  if (r.scenario.is_object()) {
    auto d = r.scenario.find("durationS");
    // The library keeps a parsed 60 as unsigned but one built from a C++ `int` as signed, so both
    // kinds are accepted. A negative, fractional or missing duration leaves 0.
    if (d != r.scenario.end() && d->is_number_unsigned()) {
      duration = d->get<std::uint64_t>();
    } else if (d != r.scenario.end() && d->is_number_integer() && d->get<std::int64_t>() >= 0) {
      duration = static_cast<std::uint64_t>(d->get<std::int64_t>());
    }
  }
  out += fmt::format("Run `{}` on {}, {} bots, {} s in game, {:.0f} s in all, started {}.{}\n", r.id, r.server.server,
                     r.bots.size(), duration, static_cast<double>(r.wall_ms) / 1000.0, r.started_at,
                     r.file ? fmt::format(" Scenario: {}.", *r.file) : std::string());
  if (r.error) out += fmt::format("\nError: {}\n", *r.error);

  // The header, the separator line and the row format below must keep the same nine columns in the
  // same order.
  out +=
      "\n## Bots\n\n| bot | behavior | verdict | join | disconnects | stalls | keep-alive median/max | client RSS / CPU "
      "| note |\n|---|---|---|---|---|---|---|---|---|\n";
  for (const BotReport& b : r.bots) {
    out += fmt::format("| {} | {} | {} | {} | {} | {} | {} | {} | {} |\n", b.name, table_cell(b.behavior, 40),
                       verdict_cell(b.verdict), join_cell(b), b.disconnects.size(), stalls_cell(b), keepalive_cell(b),
                       client_cell(b), note_cell(b));
  }

  out += fmt::format("\n## Server {}\n\n", r.server.server);
  out += figure_line("TPS", r.server.tps, "");
  out += figure_line("MSPT", r.server.mspt, " ms");
  out += figure_line("CPU", r.server.cpu, " % of one core");
  out += figure_line("RSS", r.server.rss_mb, " MiB");
  out += figure_line("Players", r.server.players, "");
  if (r.server.running_at_s) {
    out += fmt::format("- Bots in game from {} s; timeline: {} points in report.json (`server.points`)\n",
                       display_number(*r.server.running_at_s), r.server.points.size());
  }

  if (!r.checks.empty()) {
    out += "\n## Checks\n\n";
    check_lines(out, r.checks);
  }
  out += "\n## Expectations\n\n";
  check_lines(out, r.expectations);

  std::vector<const BotReport*> failed;
  for (const BotReport& b : r.bots) {
    // Chosen by the behavior's outcome and not by the bot's verdict, so a bot that never joined
    // and has no outcome gets no block. The pointers stay valid because `r.bots` doesn't change
    // during rendering.
    if (b.outcome && !b.outcome->ok) failed.push_back(&b);
  }
  if (!failed.empty()) {
    out += "\n## Failed behaviors\n";
    // Four blocks of at most 30 lines bound the section's length however much the behaviors
    // printed.
    for (std::size_t i = 0; i < failed.size() && i < 4; ++i) {
      auto lines = core::split_lines(failed[i]->outcome->text);
      if (lines.size() > 30) lines.resize(30);
      out += fmt::format("\n{} ({}):\n\n```\n{}\n```\n", failed[i]->name, failed[i]->behavior, fmt::join(lines, "\n"));
    }
  }

  // Decides up front whether the heading is needed, with the same conditions the loops below use.
  // A new kind of note has to be added here too, or it can be lost.
  const bool any_packet_note = std::any_of(r.bots.begin(), r.bots.end(),
                                           [](const BotReport& b) { return b.packets_error || b.recording; });
  if (!r.warnings.empty() || any_packet_note) {
    out += "\n## Notes\n\n";
    for (const std::string& w : r.warnings) out += fmt::format("- {}\n", w);
    for (const BotReport& b : r.bots) {
      if (b.packets_error) out += fmt::format("- no packet stats for {}: {}\n", b.name, *b.packets_error);
    }
    for (const BotReport& b : r.bots) {
      if (b.recording) out += fmt::format("- recording {}: {}\n", b.name, *b.recording);
    }
  }
  out += fmt::format("\nFolder: {}\n", r.dir);
  return out;
}

}  // namespace varu::dev
