/*
 * Feeds the parsers and the usage arithmetic fixed texts and times, so the expected figures can be
 * worked out by hand. The process and budget tests also read the real /proc, where they check only
 * bounds. The budget's first measurement runs on a manual clock, which the test moves forward
 * itself.
 */
#include "dev/machine/stats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace timeouts = varu::testing::timeouts;

TEST(ConsoleAnswers, Parsers) {
  EXPECT_EQ(parse_player_list("There are 3 of a max of 20 players online: a, b, c"), (PlayerCount{3, 20}));
  EXPECT_EQ(parse_player_list("There are 0 of a max 10 players online:"), (PlayerCount{0, 10}));
  // The literals are split after \xA7 because a hex escape takes in every hex digit that follows,
  // such as the "6" or "c" of the code.
  EXPECT_EQ(parse_player_list("\xC2\xA7" "6There are \xC2\xA7" "c2\xC2\xA7" "6 of a max of \xC2\xA7" "c5\xC2\xA7" "6 players"),
            (PlayerCount{2, 5}));
  // 4294967296 is one more than 32 bits hold, so the whole answer is refused.
  EXPECT_EQ(parse_player_list("There are 4294967296 of a max of 20 players"), std::nullopt);
  EXPECT_EQ(parse_player_list("nobody"), std::nullopt);

  EXPECT_EQ(parse_spigot_tps("\xC2\xA7" "6TPS from last 1m, 5m, 15m: \xC2\xA7" "a*20.0, \xC2\xA7" "a19.9, 19.8"), 20.0);
  EXPECT_EQ(parse_spigot_tps("TPS: 19.5"), 19.5);
  // The pattern captures all of "1.2.3"; the second dot makes the conversion refuse it.
  EXPECT_EQ(parse_spigot_tps("TPS: 1.2.3"), std::nullopt);
  EXPECT_EQ(parse_paper_mspt("Server tick times (avg/min/max) from last 5s, 10s, 1m:\n\xE2\x97\xB4 1.2/0.9/3.4, 2/1/5"), 1.2);
  EXPECT_EQ(parse_mspt("The average time per tick: 2.5 ms"), 2.5);
  EXPECT_EQ(parse_mspt("AVERAGE TIME PER TICK: 2.5 MS"), 2.5);
  // The pattern accepts the lone dot, but the conversion needs a digit.
  EXPECT_EQ(parse_mspt("average time per tick: . ms"), std::nullopt);
}

TEST(ConsoleAnswers, StewardStatusFiguresOnTheirOwn) {
  StewardStatus only_players = parse_steward_status("Players (2/10)");
  EXPECT_EQ(only_players.players, (PlayerCount{2, 10}));
  EXPECT_FALSE(only_players.tps);
  EXPECT_FALSE(only_players.mspt);
  StewardStatus all = parse_steward_status("Paper 1.21 | Players (0/20) | TPS 19.98 / 20 | MSPT 3.1 average");
  EXPECT_EQ(all.players, (PlayerCount{0, 20}));
  EXPECT_EQ(all.tps, 19.98);
  EXPECT_EQ(all.mspt, 3.1);
  // Read as it is: formatting codes are not removed.
  EXPECT_FALSE(parse_steward_status("TPS \xC2\xA7" "a20 /").tps);
}

TEST(ServerStatsJson, AbsentAndNonFinite) {
  ServerStats s{.t = 5, .rss_mb = 512};
  EXPECT_EQ(write_server_stats(s).dump(), R"({"t":5,"rssMb":512})");
  ServerStats all{.t = 1, .cpu = std::numeric_limits<double>::infinity(), .rss_mb = 2, .threads = 3, .tps = 20.0,
                  .mspt = std::nan(""), .players = 4, .max_players = 5};
  // Infinity and NaN keep their keys with null, unlike the absent figures above, whose keys are
  // missing.
  EXPECT_EQ(write_server_stats(all).dump(),
            R"({"t":1,"cpu":null,"rssMb":2,"threads":3,"tps":20.0,"mspt":null,"players":4,"maxPlayers":5})");
}

TEST(ProcessUsage, CpuFromTheSecondReadingOn) {
  const std::string status = "VmRSS:\t2048 kB\nThreads:\t9\n";
  // The argument lands in the user time field and the system time after it is 0, so the tick total
  // equals `ticks`.
  auto stat = [](int ticks) { return "1 (j) S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(ticks) + " 0 0 0 20 0 1 0 99"; };
  UsageTracker tracker{.pid = 1};
  // A made-up start time: process_usage_of takes the time as an argument, so no real waiting is
  // needed.
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
  auto first = process_usage_of(tracker, stat(50), status, t0, 100);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->cpu);
  EXPECT_EQ(first->rss_mb, 2u);
  EXPECT_EQ(first->threads, 9u);
  auto second = process_usage_of(tracker, stat(60), status, t0 + std::chrono::seconds(1), 100);
  ASSERT_TRUE(second && second->cpu);
  // 60 - 50 = 10 ticks at 100 per second is 0.1 s of CPU time in 1 s.
  EXPECT_DOUBLE_EQ(*second->cpu, 10.0);
  // A clock that went backwards counts as a millisecond; fewer ticks as none.
  auto back = process_usage_of(tracker, stat(55), status, t0, 100);
  ASSERT_TRUE(back && back->cpu);
  EXPECT_DOUBLE_EQ(*back->cpu, 0.0);
  EXPECT_FALSE(process_usage_of(tracker, "garbage", status, t0, 100));
  // The failed parse just before left the tracker at the 55 ticks of the reading that went back.
  EXPECT_EQ(tracker.last_ticks, 55u);

  // The times are counted from the last ")": the name may hold more.
  UsageTracker odd_name{.pid = 77};
  EXPECT_TRUE(process_usage_of(odd_name, "77 (a) b (c) d) S 1 77 77 0 -1 4194560 100 0 0 0 11 22 0 0 20 0 1 0 555 1000 10",
                               status, t0, 100));
  // User time 11 plus system time 22.
  EXPECT_EQ(odd_name.last_ticks, 33u);
  EXPECT_FALSE(process_usage_of(odd_name, "77 (x) S 1 2 3", status, t0, 100));

  UsageTracker self{.pid = static_cast<std::uint32_t>(::getpid())};
  auto mine = process_usage(self);
  ASSERT_TRUE(mine);
  EXPECT_GT(mine->rss_mb.value_or(0), 0u);
  EXPECT_GE(mine->threads.value_or(0), 1u);
  // Linux has no /proc/0 folder, so both file reads fail.
  UsageTracker gone{.pid = 0};
  EXPECT_FALSE(process_usage(gone));
}

TEST(MachineBudget, MemoryAndCpu) {
  MachineBudget b;
  // 16384000 / 1024 = 16000 and 5120000 / 1024 = 5000; the latter is below the floor of 6144, so
  // nothing is spare.
  memory_budget(b, "MemTotal:       16384000 kB\nMemFree: 1 kB\nMemAvailable:    5120000 kB\n", 6144);
  EXPECT_EQ(b.total_memory_mb, 16000u);
  EXPECT_EQ(b.available_memory_mb, 5000u);
  EXPECT_EQ(b.spare_memory_mb, 0u);
  // A missing figure counts as 0, and it replaces the value left by the call before.
  memory_budget(b, "", 10);
  EXPECT_EQ(b.total_memory_mb, 0u);

  // The first reading measures 200 ms of the runtime's clock; later ones
  // start from the held reading and don't wait.
  auto clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt(core::async::Runtime::Options{.workers = 1, .clock = clock});
  HostCpuSample sample;
  // Runs off the test thread, since the first reading sleeps until this thread advances the clock.
  auto first = rt.spawn_blocking([&] { return read_machine_budget(sample, 1024); });
  // Waits until the sleep has set its deadline. Advancing earlier would put the deadline 200 ms
  // past the new time, and nothing would reach it.
  ASSERT_TRUE(clock->await_deadline(clock->read() + std::chrono::milliseconds(200), timeouts::event()));
  clock->advance(std::chrono::milliseconds(200));
  auto read = first.join(core::async::Until::forever());
  ASSERT_TRUE(read);
  const MachineBudget real = *read;
  EXPECT_TRUE(sample.last);
  EXPECT_GT(real.total_memory_mb, 0u);
  EXPECT_GE(real.cpu_threads, 1u);
  EXPECT_GE(real.cpu_percent, 0.0);
  EXPECT_LE(real.cpu_percent, 100.0);
  EXPECT_EQ(real.memory_floor_mb, 1024u);
  // Rounding again to one decimal must change nothing.
  EXPECT_EQ(std::round(real.cpu_percent * 10) / 10, real.cpu_percent);
  auto again = rt.spawn_blocking([&] { return read_machine_budget(sample, 0); });
  // Nobody advances the clock any more, so a reading that slept would never end; the deadline
  // turns that into a failure instead of a hang.
  EXPECT_TRUE(again.join(core::async::Until(core::async::deadline_after(timeouts::event()))))
      << "a second reading waited on the clock";
  // All six keys are written even when their figures are 0.
  EXPECT_EQ(write_machine_budget(b).size(), 6u);
}

}  // namespace
}  // namespace varu::dev
