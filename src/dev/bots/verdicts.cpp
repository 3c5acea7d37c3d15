/*
 * Turns the raw records of a finished run into its judged report. `finish_report` first settles
 * each bot's verdict, then cuts the samples to the run's time for the timeline and to the in-game
 * time for the aggregates. The aggregates feed the server checks, while one pass over the bots
 * gathers the counts for the expectations. The run's verdict and summary come last, since they
 * read both lists.
 */
#include "dev/bots/verdicts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/ascii.h"
#include "dev/bots/bot_texts.h"

namespace varu::dev {

std::string verdict_word(RunVerdict verdict) { return base::upper_ascii(verdict_name(verdict)); }

namespace {

// The order of the tests is the rule: a bot that never joined stays NotJoined whatever else it
// recorded, and a disconnect outranks an outcome that was ok. A joined bot without an outcome
// passes.
BotVerdict bot_verdict(const BotReport& b) {
  if (!b.client_id || b.join_error) return BotVerdict::NotJoined;
  if (!b.disconnects.empty()) return BotVerdict::Disconnected;
  if (!b.outcome) return BotVerdict::Passed;
  return b.outcome->ok ? BotVerdict::Passed : BotVerdict::Failed;
}

// True also for a bot that was disconnected later, unlike a Passed verdict.
bool joined(const BotReport& b) { return b.client_id && !b.join_error; }

// Both times become doubles before the subtraction, so a `t` before `from` gives a negative number
// instead of wrapping around as unsigned. 3333 ms after the start gives 3.33.
double seconds_since(std::uint64_t from, std::uint64_t t) {
  return round2((static_cast<double>(t) - static_cast<double>(from)) / 1000.0);
}

// Samples without the figure, or with NaN or infinity, are skipped and don't count in `n`. None
// comes back when nothing is left, so the average never divides by zero. Rounding waits until the
// end to keep the sum exact to the samples.
std::optional<Agg> aggregate(const std::vector<const ServerStats*>& samples,
                             const std::function<std::optional<double>(const ServerStats&)>& figure) {
  Agg a;
  double sum = 0;
  for (const ServerStats* s : samples) {
    const auto v = figure(*s);
    if (!v || !std::isfinite(*v)) continue;
    a.min = a.n == 0 ? *v : std::min(a.min, *v);
    a.max = a.n == 0 ? *v : std::max(a.max, *v);
    sum += *v;
    ++a.n;
  }
  if (a.n == 0) return std::nullopt;
  a.avg = round2(sum / static_cast<double>(a.n));
  a.min = round2(a.min);
  a.max = round2(a.max);
  return a;
}

// Lets the optional figures of other number types go through the same `aggregate` as the doubles.
template <class T>
std::optional<double> as_double(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

// One server check: the figure measured against the scenario's limit.
void add_check(std::vector<Check>& checks, std::string_view name, std::string_view label,
               const std::optional<double>& limit, const std::optional<Agg>& agg, double Agg::*figure, bool at_least) {
  // A limit the scenario doesn't set leaves no entry at all, so it can't affect the verdict.
  if (!limit) return;
  Check c{.name = std::string(name), .limit = *limit};
  // A limit that was set but can't be measured fails, and `actual` stays empty to tell this from a
  // measured 0.
  if (!agg) {
    c.ok = false;
    c.text = fmt::format("{}: no samples (the server's stats don't have it)", label);
  } else {
    // With a limit of 18, a lowest TPS of 17.996 is measured as 18 and passes.
    const double measured = round2((*agg).*figure);
    c.actual = measured;
    c.ok = at_least ? measured >= *limit : measured <= *limit;
    c.text = fmt::format("{} {} {} {}", label, display_number(measured), at_least ? ">=" : "<=", display_number(*limit));
  }
  checks.push_back(std::move(c));
}

}  // namespace

Report finish_report(Report report, const Scenario& scenario, const RunFacts& facts) {
  // Must come before the counting loop below, which reads these verdicts.
  for (BotReport& b : report.bots) b.verdict = bot_verdict(b);

  // The timeline: samples from the start to the end, both included.
  const std::uint64_t start = facts.started_ms;
  // An end before the start is raised to the start, leaving a window of a single millisecond
  // rather than a reversed one.
  const std::uint64_t end = std::max(facts.ended_ms, start);
  ServerTimeline& server = report.server;
  server.points.clear();
  for (const ServerStats& s : facts.samples) {
    if (s.t < start || s.t > end) continue;
    server.points.push_back(TimelinePoint{.t_s = seconds_since(start, s.t),
                                          .tps = s.tps,
                                          .mspt = s.mspt,
                                          .cpu = s.cpu,
                                          .rss_mb = s.rss_mb,
                                          .players = s.players});
  }
  server.running_at_s.reset();
  if (facts.running_ms) server.running_at_s = seconds_since(start, *facts.running_ms);
  report.wall_ms = facts.ended_ms >= start ? facts.ended_ms - start : 0;

  // The aggregates: from the bots' arrival (or the start) to the end.
  const std::uint64_t from = facts.running_ms.value_or(start);
  // Points into `facts.samples`, which stays unchanged for the whole call.
  std::vector<const ServerStats*> measured;
  for (const ServerStats& s : facts.samples) {
    if (s.t >= from && s.t <= end) measured.push_back(&s);
  }
  server.tps = aggregate(measured, [](const ServerStats& s) { return s.tps; });
  server.mspt = aggregate(measured, [](const ServerStats& s) { return s.mspt; });
  server.cpu = aggregate(measured, [](const ServerStats& s) { return s.cpu; });
  server.rss_mb = aggregate(measured, [](const ServerStats& s) { return as_double(s.rss_mb); });
  server.players = aggregate(measured, [](const ServerStats& s) { return as_double(s.players); });

  const ServerChecks& sc = scenario.server_checks;
  report.checks.clear();
  // The member pointer picks the figure of the aggregate, and the last argument its direction:
  // true for a lower bound, false for an upper one.
  add_check(report.checks, "tps_min", "lowest TPS", sc.tps_min, server.tps, &Agg::min, true);
  add_check(report.checks, "mspt_max", "highest MSPT", sc.mspt_max, server.mspt, &Agg::max, false);
  add_check(report.checks, "mspt_avg_max", "average MSPT", sc.mspt_avg_max, server.mspt, &Agg::avg, false);
  add_check(report.checks, "cpu_max", "highest CPU %", sc.cpu_max, server.cpu, &Agg::max, false);
  add_check(report.checks, "rss_max_mb", "highest RSS MiB", sc.rss_max_mb, server.rss_mb, &Agg::max, false);

  // The expectations.
  std::uint64_t disconnects = 0;
  std::uint64_t failed = 0;
  std::uint64_t passed = 0;
  std::uint64_t joined_bots = 0;
  std::uint64_t with_stats = 0;
  std::uint64_t stalls = 0;
  std::optional<double> slowest;
  for (const BotReport& b : report.bots) {
    disconnects += b.disconnects.size();
    // A Disconnected bot isn't counted here; it weighs in through `disconnects`, which counts
    // events, so one bot can add several.
    if (b.verdict == BotVerdict::Failed || b.verdict == BotVerdict::NotJoined) ++failed;
    if (b.verdict == BotVerdict::Passed) ++passed;
    if (joined(b)) ++joined_bots;
    if (!b.packets) continue;
    ++with_stats;
    stalls += stall_total(*b.packets);
    if (b.packets->keepalive && b.packets->keepalive->max_ms) {
      // The first measured value seeds the maximum through `value_or`.
      slowest = std::max(slowest.value_or(*b.packets->keepalive->max_ms), *b.packets->keepalive->max_ms);
    }
  }
  const Expectations& ex = scenario.expect;
  report.expectations.clear();
  // This check and the failures one are present in every report; the two after them appear only
  // when the scenario sets a bound.
  report.expectations.push_back(Check{.name = "disconnects",
                                      .limit = static_cast<double>(ex.disconnects),
                                      .actual = static_cast<double>(disconnects),
                                      .ok = disconnects <= ex.disconnects,
                                      .text = fmt::format("disconnects {} <= {}", disconnects, ex.disconnects)});
  report.expectations.push_back(
      Check{.name = "failures",
            .limit = static_cast<double>(ex.failures),
            .actual = static_cast<double>(failed),
            .ok = failed <= ex.failures,
            .text = fmt::format("bots failed or not joined {} <= {}", failed, ex.failures)});
  if (ex.stalls) {
    Check c{.name = "stalls", .limit = static_cast<double>(*ex.stalls)};
    // Without packet stats a stall count of 0 would prove nothing, so `ok` and `actual` keep their
    // defaults, and the tests expect that to be a failed check.
    if (with_stats > 0) {
      c.actual = static_cast<double>(stalls);
      c.ok = stalls <= *ex.stalls;
      c.text = fmt::format("packet stalls {} <= {} ({} of {} bots with packet stats)", stalls, *ex.stalls, with_stats,
                           joined_bots);
    } else {
      c.text = "packet stalls: no bot has packet stats (packets_stats failed or isn't in this Steward)";
    }
    report.expectations.push_back(std::move(c));
  }
  if (ex.keepalive_max_ms) {
    Check c{.name = "keepalive_max_ms", .limit = *ex.keepalive_max_ms};
    if (slowest) {
      c.actual = round2(*slowest);
      c.ok = *slowest <= *ex.keepalive_max_ms;
      c.text = fmt::format("slowest keep-alive {} ms <= {} ms", display_number(*slowest),
                           display_number(*ex.keepalive_max_ms));
    } else {
      c.text = "slowest keep-alive: no round trip measured";
    }
    report.expectations.push_back(std::move(c));
  }

  // True for an empty list, so a scenario without server checks is judged by its expectations
  // alone.
  const auto all_ok = [](const std::vector<Check>& list) {
    return std::all_of(list.begin(), list.end(), [](const Check& c) { return c.ok; });
  };
  // Cancelation outranks an error, and an error outranks the checks. An error is Error only if no
  // bot got in; once one has joined, the run counts as Failed.
  if (facts.canceled) {
    report.verdict = RunVerdict::Canceled;
  } else if (report.error) {
    report.verdict = joined_bots == 0 ? RunVerdict::Error : RunVerdict::Failed;
  } else {
    report.verdict = all_ok(report.checks) && all_ok(report.expectations) ? RunVerdict::Passed : RunVerdict::Failed;
  }

  // A canceled run's bots were cut short: the count is of those that had
  // passed by then, not a pass of the run.
  std::string summary =
      fmt::format("{}: {}/{} bots {}, {} disconnect{}, {} stall{}", verdict_word(report.verdict), passed,
                  report.bots.size(), facts.canceled ? "had passed when it was canceled" : "passed", disconnects,
                  disconnects == 1 ? "" : "s", stalls, stalls == 1 ? "" : "s");
  if (server.tps) summary += ", TPS min " + display_number(server.tps->min);
  if (server.mspt) summary += ", MSPT max " + display_number(server.mspt->max);
  std::vector<std::string> failing;
  // Names are gathered whatever the verdict, so a canceled run also lists the checks it didn't
  // meet.
  for (const auto* list : {&report.checks, &report.expectations}) {
    for (const Check& c : *list) {
      if (!c.ok) failing.push_back(c.name);
    }
  }
  if (!failing.empty()) summary += fmt::format("; failed: {}", fmt::join(failing, ", "));
  if (report.error) summary += "; " + *report.error;
  report.summary = std::move(summary);

  report.scenario = scenario_json(scenario);
  return report;
}

}  // namespace varu::dev
