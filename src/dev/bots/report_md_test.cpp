/*
 * Checks the rendered Markdown as text: one report compared in full, then the parts that appear,
 * vanish or get shortened. The tests start from `base_report`, change the members they are about
 * and render again. Table rows are picked out by bot name with `row`, so an assertion on one bot
 * doesn't depend on the rest of the text.
 */
#include "dev/bots/report_md.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace varu::dev {
namespace {

using J = nlohmann::ordered_json;

// A passed run with one expectation and no bots, checks, warnings, error or scenario file. Tests
// for missing sections rely on those staying empty here.
Report base_report() {
  Report r;
  r.id = "run-1";
  r.scenario = J{{"name", "Load"}, {"durationS", 60}};
  r.verdict = RunVerdict::Passed;
  r.summary = "PASSED: 1/1 bots passed, 0 disconnects, 0 stalls";
  r.started_at = "2026-12-29T10:00:00Z";
  r.wall_ms = 75'500;
  r.server.server = "lobby";
  r.expectations.push_back(Check{.name = "disconnects", .limit = 0, .actual = 0, .ok = true, .text = "disconnects 0 <= 0"});
  r.dir = "/d/tests/run-1";
  return r;
}

// The table row of the bot named `name`.
std::string row(const std::string& md, std::string_view name) {
  // The line break in the search text ties the match to the start of a line, so a name inside
  // another cell isn't taken for a row. The result leaves out both surrounding line breaks.
  const auto at = md.find(fmt::format("\n| {} |", name));
  if (at == std::string::npos) return "(no row)";
  return md.substr(at + 1, md.find('\n', at + 1) - at - 1);
}

// Compares the complete text, so any change to wording, spacing or section order shows up here.
// The rounding is covered as well: 75500 ms reads "76 s" and 12345 ms reads "12.3 s".
TEST(ReportMd, AWholeReport) {
  Report r = base_report();
  r.file = "/w/tests/load.json";
  r.server.tps = Agg{.min = 19.5, .avg = 19.97, .max = 20, .n = 12};
  r.server.running_at_s = 4.5;
  r.server.points.resize(12);
  BotReport bot{.name = "Bot1", .client_id = "bot1", .behavior = "wander r=16 walk", .verdict = BotVerdict::Passed};
  bot.join_ms = 12'345;
  bot.outcome = BehaviorOutcome{.ok = true, .ms = 60'000, .text = R"({"distance": 40.5, "reached": 3})"};
  // One listed stall beside a count of 3, so the cell has to combine both sources. Of the
  // keep-alive only the median is set, which gives "45.2 / - ms".
  bot.packets = PacketStats{.keepalive = KeepAlive{.median_ms = 45.2}, .stalls = {Stall{.ms = 1500.25}},
                            .stall_count = 3};
  bot.rss_max_mb = 900;
  bot.recording = "/d/tests/run-1/packets/Bot1.bin";
  r.bots = {bot};
  r.checks.push_back(Check{.name = "tps_min", .limit = 18, .actual = 19.5, .ok = true, .text = "lowest TPS 19.5 >= 18"});
  r.warnings = {"a warning"};
  EXPECT_EQ(render_report_md(r),
            "# Bot test Load: PASSED\n\n"
            "PASSED: 1/1 bots passed, 0 disconnects, 0 stalls\n\n"
            "Run `run-1` on lobby, 1 bots, 60 s in game, 76 s in all, started 2026-12-29T10:00:00Z. Scenario: "
            "/w/tests/load.json.\n"
            "\n## Bots\n\n"
            "| bot | behavior | verdict | join | disconnects | stalls | keep-alive median/max | client RSS / CPU | note |\n"
            "|---|---|---|---|---|---|---|---|---|\n"
            "| Bot1 | wander r=16 walk | passed | 12.3 s | 0 | 3 (longest 1500.25 ms) | 45.2 / - ms | 900 MiB / - % | "
            "walked 40.5 blocks, 3 waypoints |\n"
            "\n## Server lobby\n\n"
            "- TPS: min 19.5 / avg 19.97 / max 20 (12 samples)\n"
            "- MSPT: no samples\n- CPU: no samples\n- RSS: no samples\n- Players: no samples\n"
            "- Bots in game from 4.5 s; timeline: 12 points in report.json (`server.points`)\n"
            "\n## Checks\n\n- ok tps_min: lowest TPS 19.5 >= 18\n"
            "\n## Expectations\n\n- ok disconnects: disconnects 0 <= 0\n"
            "\n## Notes\n\n- a warning\n- recording Bot1: /d/tests/run-1/packets/Bot1.bin\n"
            "\nFolder: /d/tests/run-1\n");
}

// Without a file, an error, checks or notes, the matching text must be gone altogether, while the
// expectations' heading stays.
TEST(ReportMd, CanceledInlineRunHasNoErrorScenarioChecksOrNotes) {
  Report r = base_report();
  r.verdict = RunVerdict::Canceled;
  // A number instead of an object also means there is no `durationS`, hence "0 s in game" below.
  r.scenario = J(3);  // no name: the run id
  const std::string md = render_report_md(r);
  EXPECT_EQ(md.substr(0, md.find('\n')), "# Bot test run-1: CANCELED");
  EXPECT_NE(md.find("bots, 0 s in game, 76 s in all, started 2026-12-29T10:00:00Z.\n"), std::string::npos);
  EXPECT_EQ(md.find("Error:"), std::string::npos);
  EXPECT_EQ(md.find("## Checks"), std::string::npos);
  EXPECT_NE(md.find("## Expectations"), std::string::npos);
  EXPECT_EQ(md.find("## Notes"), std::string::npos);
  EXPECT_EQ(md.find("## Failed behaviors"), std::string::npos);

  r.error = "the server stopped";
  EXPECT_NE(render_report_md(r).find("started 2026-12-29T10:00:00Z.\n\nError: the server stopped\n\n## Bots"),
            std::string::npos);
}

TEST(ReportMd, BotRowsAndTheirNotes) {
  Report r = base_report();
  // Longer than the 40 characters the behavior cell allows, so the row must show 40 of them and an
  // ellipsis.
  const std::string label(60, 'L');
  BotReport never{.name = "AVeryLongBotName_x", .behavior = label, .verdict = BotVerdict::NotJoined,
                  .join_error = "timed | out\nafter 90 s"};
  BotReport gone{.name = "Gone", .client_id = "g", .behavior = "idle", .verdict = BotVerdict::Disconnected};
  gone.join_ms = 1000;
  // Two disconnects: the count column says 2, but the note describes only the first. 12.345 s is
  // shown as 12.35.
  gone.disconnects = {Disconnect{.at_s = 12.345, .state = "in_game", .reason = "Kicked | by\nadmin"},
                      Disconnect{.at_s = 20, .state = "in_game"}};
  gone.cpu_avg = 55.556;
  BotReport tested{.name = "Tested", .client_id = "t", .behavior = "test t", .verdict = BotVerdict::Failed};
  // "FAILED" comes before the "✗" line, which must win all the same. The last line is the fallback
  // and must not be used here.
  tested.outcome = BehaviorOutcome{.ok = false, .text = "ok a\nstep 2 FAILED\n ✗ expected 3\nlast"};
  BotReport quiet{.name = "Quiet", .client_id = "q", .behavior = "idle", .verdict = BotVerdict::Passed};
  // The Windows line endings must not leave a carriage return in the cell, and the `|` has to be
  // replaced to keep the row whole.
  quiet.outcome = BehaviorOutcome{.ok = true, .text = "one\r\ntwo | three\r\n"};
  // Statistics that are present but empty: the stalls cell says 0, not "-", while the keep-alive
  // cell stays "-".
  quiet.packets = PacketStats{};
  quiet.packets_error = "packets_stats: Unknown tool";
  r.bots = {never, gone, tested, quiet};
  const std::string md = render_report_md(r);
  EXPECT_EQ(row(md, "AVeryLongBotName_x"),
            "| AVeryLongBotName_x | " + std::string(40, 'L') + "… | NOT JOINED | - | 0 | - | - | - | timed / out after 90 s |");
  EXPECT_EQ(row(md, "Gone"), "| Gone | idle | DISCONNECTED | 1.0 s | 2 | - | - | - MiB / 55.56 % | in_game at 12.35 s: "
                             "Kicked / by admin |");
  EXPECT_EQ(row(md, "Tested"), "| Tested | test t | FAILED | - | 0 | - | - | - | ✗ expected 3 |");
  EXPECT_EQ(row(md, "Quiet"), "| Quiet | idle | passed | - | 0 | 0 | - | - | two / three |");
  EXPECT_NE(md.find("\n## Notes\n\n- no packet stats for Quiet: packets_stats: Unknown tool\n"), std::string::npos);
  EXPECT_NE(md.find("\n## Failed behaviors\n\nTested (test t):\n\n```\nok a\nstep 2 FAILED\n ✗ expected 3\nlast\n```\n"),
            std::string::npos);
}

TEST(ReportMd, OnlyTheFirstFourFailedBehaviorsGetABlockOfThirtyLines) {
  Report r = base_report();
  std::string output;
  // Five lines more than a block may hold, and below one bot more than there are blocks.
  for (int i = 1; i <= 35; ++i) output += fmt::format("line {}\n", i);
  for (int i = 1; i <= 5; ++i) {
    BotReport b{.name = fmt::format("Bot{}", i), .client_id = "c", .behavior = "b", .verdict = BotVerdict::Failed};
    b.outcome = BehaviorOutcome{.ok = false, .text = output};
    r.bots.push_back(b);
  }
  const std::string md = render_report_md(r);
  EXPECT_NE(md.find("\nBot4 (b):"), std::string::npos);
  // The pattern matches only a block's heading; the fifth bot still has its row in the table.
  EXPECT_EQ(md.find("\nBot5 (b):"), std::string::npos);
  EXPECT_NE(md.find("line 30\n```"), std::string::npos);
  EXPECT_EQ(md.find("line 31"), std::string::npos);
  // The note falls back to the last line.
  EXPECT_NE(row(md, "Bot5").find("| line 35 |"), std::string::npos);
}

}  // namespace
}  // namespace varu::dev
