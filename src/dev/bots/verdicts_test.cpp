/*
 * Checks `finish_report` on reports and samples built by hand, with times given as offsets from
 * one fixed start. The helpers build the plainest passing case, and each test changes just what it
 * is about. Many values sit on a boundary, one millisecond outside a window or a few thousandths
 * past a limit, so that a changed comparison or rounding step breaks a test. Whole summary lines
 * are compared, which fixes their wording and order too.
 */
#include "dev/bots/verdicts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varu::dev {
namespace {

// Well above zero, so that a test can place a sample or an end before the start without wrapping
// the unsigned time.
constexpr std::uint64_t kStart = 1'000'000;

// By default there are no server checks and no optional expectations; the disconnect and failure
// bounds keep their defaults, which the texts below show as 0.
Scenario scenario_with(ServerChecks checks = {}, Expectations expect = {}) {
  Scenario s;
  s.name = "Load";
  s.server = "lobby";
  s.server_checks = checks;
  s.expect = expect;
  return s;
}

// Has a client id, no join error and no outcome, which is enough for a Passed verdict.
BotReport joined_bot(std::string name) {
  return BotReport{.name = name, .client_id = name + "-id", .behavior = "idle"};
}

// Figures not given stay empty, which the aggregates treat as not measured.
ServerStats sample(std::uint64_t t, std::optional<double> tps, std::optional<double> mspt = std::nullopt) {
  return ServerStats{.t = t, .tps = tps, .mspt = mspt};
}

// The result refers into `checks`, so the report must outlive it. A missing name records a failure
// and returns a static empty check, which lets the test go on without a dangling reference.
const Check& find(const std::vector<Check>& checks, std::string_view name) {
  for (const Check& c : checks) {
    if (c.name == name) return c;
  }
  static const Check none;
  ADD_FAILURE() << "no check " << name;
  return none;
}

TEST(Verdicts, BotVerdictsInTheirOrderOfTests) {
  Report r;
  BotReport no_client{.name = "a"};
  BotReport join_error = joined_bot("b");
  join_error.join_error = "timed out";
  // Its outcome is ok, yet the disconnect must decide.
  BotReport disconnected = joined_bot("c");
  disconnected.disconnects.push_back(Disconnect{.at_s = 3, .state = "in_game"});
  disconnected.outcome = BehaviorOutcome{.ok = true};
  BotReport plain = joined_bot("d");
  BotReport failed = joined_bot("e");
  failed.outcome = BehaviorOutcome{.ok = false};
  r.bots = {no_client, join_error, disconnected, plain, failed};
  const Report out = finish_report(r, scenario_with(), RunFacts{.started_ms = kStart, .ended_ms = kStart + 1000});
  std::vector<BotVerdict> verdicts;
  for (const auto& b : out.bots) verdicts.push_back(b.verdict);
  EXPECT_EQ(verdicts, (std::vector<BotVerdict>{BotVerdict::NotJoined, BotVerdict::NotJoined, BotVerdict::Disconnected,
                                               BotVerdict::Passed, BotVerdict::Failed}));
  // The disconnected bot doesn't count as failed; the not-joined ones do.
  EXPECT_EQ(find(out.expectations, "failures").actual, 3.0);
  EXPECT_EQ(find(out.expectations, "failures").text, "bots failed or not joined 3 <= 0");
  EXPECT_EQ(find(out.expectations, "disconnects").text, "disconnects 1 <= 0");
  EXPECT_EQ(out.verdict, RunVerdict::Failed);
  // Only the plain bot passed. The failing names follow the order in which the expectations are
  // added.
  EXPECT_EQ(out.summary, "FAILED: 1/5 bots passed, 1 disconnect, 0 stalls; failed: disconnects, failures");
}

TEST(Verdicts, TimelineAndAggregatesFromTheSamples) {
  Report r;
  r.bots = {joined_bot("a")};
  r.server.server = "lobby";
  RunFacts facts{.started_ms = kStart, .running_ms = kStart + 2'004, .ended_ms = kStart + 10'000};
  // Six samples: the first and last lie 1 ms outside the run and carry a TPS of 1 that would spoil
  // the minimum if let in. The other four form the timeline, and the three after the in-game time
  // are measured.
  facts.samples = {sample(kStart - 1, 1), sample(kStart, 5, 10), sample(kStart + 3'333, 19.996, 30.125),
                   sample(kStart + 6'000, 20, std::nan("")), sample(kStart + 10'000, 19.5),
                   sample(kStart + 10'001, 1)};
  facts.samples[2].rss_mb = 1024;
  facts.samples[2].players = 3;
  const Report out = finish_report(r, scenario_with(), facts);
  EXPECT_EQ(out.server.server, "lobby");
  ASSERT_EQ(out.server.points.size(), 4u);
  EXPECT_EQ(out.server.points[0].t_s, 0);
  EXPECT_EQ(out.server.points[1].t_s, 3.33);
  EXPECT_EQ(out.server.points[1].rss_mb, 1024u);
  EXPECT_EQ(out.server.points[3].t_s, 10);
  // 2004 ms after the start rounds to 2.0 s.
  EXPECT_EQ(out.server.running_at_s, 2.0);
  EXPECT_EQ(out.wall_ms, 10'000u);
  // From the in-game time: the sample at the start isn't measured.
  EXPECT_EQ(out.server.tps, (Agg{.min = 19.5, .avg = 19.83, .max = 20, .n = 3}));
  EXPECT_EQ(out.server.mspt, (Agg{.min = 30.13, .avg = 30.13, .max = 30.13, .n = 1}));  // NaN left out
  // Only one measured sample has the figure, so `n` is 1 and not 3: each figure counts its own
  // samples.
  EXPECT_EQ(out.server.rss_mb, (Agg{.min = 1024, .avg = 1024, .max = 1024, .n = 1}));
  EXPECT_FALSE(out.server.cpu);
  EXPECT_EQ(out.summary, "PASSED: 1/1 bots passed, 0 disconnects, 0 stalls, TPS min 19.5, MSPT max 30.13");
  EXPECT_EQ(out.scenario["name"], "Load");
  // The helper doesn't set a duration, so this is the scenario's default, echoed.
  EXPECT_EQ(out.scenario["durationS"], 60);

  // Never in game: no runningAtS; an end before the start gives 0 ms.
  const Report early = finish_report(r, scenario_with(), RunFacts{.started_ms = kStart, .ended_ms = kStart - 5});
  EXPECT_FALSE(early.server.running_at_s);
  EXPECT_EQ(early.wall_ms, 0u);
}

TEST(Verdicts, ServerChecksCompareTheRoundedFigure) {
  Report r;
  r.bots = {joined_bot("a")};
  // Without an in-game time, the aggregates start at the run's start, so both samples are
  // measured.
  RunFacts facts{.started_ms = kStart, .ended_ms = kStart + 5'000};
  // 17.996 rounds to 18 and 50.004 to 50, so both meet limits they would miss unrounded. The
  // average MSPT is 45.002, shown as 45, and fails against 44.
  facts.samples = {sample(kStart + 1'000, 17.996, 50.004), sample(kStart + 2'000, 19, 40)};
  facts.samples[0].cpu = 250;
  const Report out = finish_report(r,
                                   scenario_with(ServerChecks{.tps_min = 18,
                                                              .mspt_max = 50,
                                                              .mspt_avg_max = 44,
                                                              .cpu_max = 200,
                                                              .rss_max_mb = 4096}),
                                   facts);
  ASSERT_EQ(out.checks.size(), 5u);
  EXPECT_EQ(out.checks[0], (Check{.name = "tps_min", .limit = 18, .actual = 18, .ok = true,
                                  .text = "lowest TPS 18 >= 18"}));
  EXPECT_EQ(out.checks[1].text, "highest MSPT 50 <= 50");
  EXPECT_TRUE(out.checks[1].ok);
  EXPECT_EQ(out.checks[2].text, "average MSPT 45 <= 44");
  EXPECT_FALSE(out.checks[2].ok);
  EXPECT_EQ(out.checks[3].text, "highest CPU % 250 <= 200");
  // No sample has memory figures, so the check fails with no `actual`.
  EXPECT_EQ(out.checks[4], (Check{.name = "rss_max_mb", .limit = 4096, .ok = false,
                                  .text = "highest RSS MiB: no samples (the server's stats don't have it)"}));
  EXPECT_EQ(out.summary,
            "FAILED: 1/1 bots passed, 0 disconnects, 0 stalls, TPS min 18, MSPT max 50; failed: mspt_avg_max, "
            "cpu_max, rss_max_mb");
}

TEST(Verdicts, WithoutSamplesEveryCheckSaysSo) {
  Report r;
  r.bots = {joined_bot("a")};
  RunFacts facts{.started_ms = kStart, .running_ms = kStart + 5'000, .ended_ms = kStart + 9'000};
  // Inside the run, so it is a timeline point, but too early for the aggregates. That is why one
  // point exists below while the summary names no TPS or MSPT.
  facts.samples = {sample(kStart + 1'000, 20, 5)};  // before the bots were in game
  const Report out = finish_report(
      r, scenario_with(ServerChecks{.tps_min = 1, .mspt_max = 1, .mspt_avg_max = 1, .cpu_max = 1, .rss_max_mb = 1}),
      facts);
  const char* labels[] = {"lowest TPS", "highest MSPT", "average MSPT", "highest CPU %", "highest RSS MiB"};
  ASSERT_EQ(out.checks.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(out.checks[i].text, std::string(labels[i]) + ": no samples (the server's stats don't have it)");
    EXPECT_FALSE(out.checks[i].ok);
    // Empty rather than 0, so a reader can tell "not measured" from a measured zero.
    EXPECT_FALSE(out.checks[i].actual);
  }
  EXPECT_EQ(out.server.points.size(), 1u);
  EXPECT_EQ(out.summary.find("TPS"), std::string::npos);
  EXPECT_EQ(out.summary.find("MSPT max"), std::string::npos);
}

TEST(Verdicts, PacketExpectations) {
  Report r;
  BotReport a = joined_bot("a");
  // Rounds to 200 in the text and in `actual`, but is above the bound of 200 when compared as
  // measured.
  a.packets = PacketStats{.keepalive = KeepAlive{.max_ms = 200.004}, .stall_count = 1};
  BotReport b = joined_bot("b");
  // Lists two stalls while its count says 1. The expected total of 3 is one from the first bot's
  // count and two from this list.
  b.packets = PacketStats{.stalls = {Stall{.ms = 1500}, Stall{.ms = 2000}}, .stall_count = 1};
  // Has no packet stats, which makes the text say 2 of 3 bots.
  BotReport c = joined_bot("c");
  r.bots = {a, b, c};
  const RunFacts facts{.started_ms = kStart, .ended_ms = kStart + 1'000};
  const Report out = finish_report(r, scenario_with({}, Expectations{.stalls = 3, .keepalive_max_ms = 200}), facts);
  const Check& stalls = find(out.expectations, "stalls");
  EXPECT_EQ(stalls.actual, 3.0);
  EXPECT_TRUE(stalls.ok);
  EXPECT_EQ(stalls.text, "packet stalls 3 <= 3 (2 of 3 bots with packet stats)");
  const Check& keepalive = find(out.expectations, "keepalive_max_ms");
  EXPECT_EQ(keepalive.text, "slowest keep-alive 200 ms <= 200 ms");
  EXPECT_EQ(keepalive.actual, 200.0);
  EXPECT_FALSE(keepalive.ok);  // the measured value, unrounded
  // All three bots passed, yet the run fails: an expectation can fail a run on its own.
  EXPECT_EQ(out.summary, "FAILED: 3/3 bots passed, 0 disconnects, 3 stalls; failed: keepalive_max_ms");

  Report bare;
  bare.bots = {joined_bot("a")};
  // Even a bound of 0 stalls isn't met when nothing was measured.
  const Report none = finish_report(bare, scenario_with({}, Expectations{.stalls = 0, .keepalive_max_ms = 1}), facts);
  EXPECT_EQ(find(none.expectations, "stalls").text,
            "packet stalls: no bot has packet stats (packets_stats failed or isn't in this Steward)");
  EXPECT_EQ(find(none.expectations, "keepalive_max_ms").text, "slowest keep-alive: no round trip measured");
  EXPECT_FALSE(find(none.expectations, "stalls").ok);
  // Without the optional ones there are only the two.
  EXPECT_EQ(finish_report(bare, scenario_with(), facts).expectations.size(), 2u);
}

TEST(Verdicts, CanceledAndErrorRuns) {
  const RunFacts facts{.started_ms = kStart, .ended_ms = kStart + 1'000};
  Report ok;
  ok.bots = {joined_bot("a"), joined_bot("b")};
  EXPECT_EQ(finish_report(ok, scenario_with(), facts).verdict, RunVerdict::Passed);
  // Each check holds here, so only the flag can turn the verdict from Passed to Canceled.
  const Report canceled =
      finish_report(ok, scenario_with(), RunFacts{.started_ms = kStart, .ended_ms = kStart, .canceled = true});
  EXPECT_EQ(canceled.verdict, RunVerdict::Canceled);
  // Not a pass: the bots had passed so far.
  EXPECT_EQ(canceled.summary, "CANCELED: 2/2 bots had passed when it was canceled, 0 disconnects, 0 stalls");

  // The bots joined and no check failed, so the error alone makes the run Failed, and the summary
  // has no "failed:" part.
  Report failed = ok;
  failed.error = "the server stopped";
  const Report out = finish_report(failed, scenario_with(), facts);
  EXPECT_EQ(out.verdict, RunVerdict::Failed);
  EXPECT_EQ(out.summary, "FAILED: 2/2 bots passed, 0 disconnects, 0 stalls; the server stopped");

  // With no bot in game the same kind of error gives Error. The unmet failures check is named
  // before the error's text.
  Report none_joined;
  none_joined.bots = {BotReport{.name = "a"}};
  none_joined.error = "no bot got in";
  const Report error = finish_report(none_joined, scenario_with(), facts);
  EXPECT_EQ(error.verdict, RunVerdict::Error);
  EXPECT_EQ(error.summary, "ERROR: 0/1 bots passed, 0 disconnects, 0 stalls; failed: failures; no bot got in");
}

}  // namespace
}  // namespace varu::dev
