/*
 * Feeds short made-up runs through the start analysis and checks which plugins get a time, how
 * long it is and whether the run counts as finished. Some tests call the tracker line by line to
 * see where it stops, and others use the wrapper that also ranks the timings. Expected times are
 * the gaps between the stamps in the texts.
 */
#include "dev/console/run_start.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <deque>

namespace varu::dev {
namespace {

// Every line gets the read time 0, so a test built on this can only get its timings from the
// printed stamps.
std::vector<ConsoleLine> lines_of(std::initializer_list<const char*> texts) {
  std::vector<ConsoleLine> out;
  std::uint64_t seq = 0;
  for (const char* t : texts) out.push_back(make_console_line(seq++, 0, t, false));
  return out;
}

TEST(SlowestPlugins, OrderAndLimit) {
  EXPECT_EQ(slowest_plugins({{"B", 120}, {"A", 120}, {"C", 0}, {"D", 300}}),
            (std::vector<PluginTiming>{{"D", 300}, {"A", 120}, {"B", 120}}));
  // The names run from "b" to "h" with 1 to 7 ms; the cut to five must drop the smallest two,
  // which leaves 7 down to 3.
  std::vector<PluginTiming> seven;
  for (int i = 1; i <= 7; ++i) seven.push_back({std::string(1, static_cast<char>('a' + i)), static_cast<std::uint64_t>(i)});
  auto five = slowest_plugins(seven);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five.front().ms, 7u);
  EXPECT_EQ(five.back().ms, 3u);
}

TEST(LineTime, Stamps) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> ms;
  };
  // One to three fraction digits are scaled to milliseconds, and a fourth makes the whole stamp
  // invalid instead of being cut off.
  const Case cases[] = {
      {"[08:15:02.5] x", ((8 * 60 + 15) * 60 + 2) * 1000 + 500},
      {"[08:15:02,123 INFO] x", ((8 * 60 + 15) * 60 + 2) * 1000 + 123},
      {"[08:15:02.12 INFO] x", ((8 * 60 + 15) * 60 + 2) * 1000 + 120},
      {"[08:15:02] x", ((8 * 60 + 15) * 60 + 2) * 1000},
      {"[08:15:02.1234] x", std::nullopt},
      {"[8:15:02] x", std::nullopt},
      {"x [08:15:02]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(read_line_time(c.line), c.ms);
  }
}

TEST(StartAnalysis, TimesEachPlugin) {
  // A runs from 10:00:00 to B's line at 10:00:02.5, as the chatter between them doesn't count. The
  // "Done (" line closes B after 500 ms.
  auto run = lines_of({"[10:00:00 INFO]: Enabling A", "[10:00:00 INFO]: unrelated chatter", "[10:00:02.5 INFO]: Enabling B",
                       "[10:00:03 INFO]: Done (4.2s)! For help, type \"help\"", "[10:00:09 INFO]: Enabling Late"});
  RunStartTracker t;
  std::size_t taken = 0;
  for (const ConsoleLine& line : run) {
    ++taken;
    if (!track_start_line(t, line)) break;
  }
  EXPECT_EQ(taken, 4u);  // finished at the Done line
  EXPECT_TRUE(t.done);
  EXPECT_EQ(t.timings, (std::vector<PluginTiming>{{"A", 2500}, {"B", 500}}));
  // A finished tracker refuses further lines, so the late plugin can't add a timing.
  EXPECT_FALSE(track_start_line(t, run.back()));
}

TEST(StartAnalysis, MidnightAndLinesWithoutTime) {
  auto over_midnight = lines_of({"[23:59:59 INFO]: Enabling A", "[00:00:01 INFO]: Timings Reset"});
  auto r = run_slowest_plugins(over_midnight, false, nullptr);
  EXPECT_EQ(r.slowest, (std::vector<PluginTiming>{{"A", 2000}}));
  // "Timings Reset" closes A's timing but is only a milestone, so it doesn't finish the run.
  EXPECT_FALSE(r.finished);

  // A line without a printed time counts for nothing, unless it is the ready line.
  re2::RE2 ready("READY");
  // The unstamped "Preparing level" line is a milestone, yet it can't close A, whose time runs on
  // to B's line.
  auto untimed = lines_of({"[10:00:00 INFO]: Enabling A", "Preparing level \"world\"", "[10:00:01 INFO]: Enabling B", "READY",
                           "[10:00:05 INFO]: Timings Reset"});
  // The tracker holds only a pointer to the pattern, which has to outlive it.
  RunStartTracker t{.ready_pattern = &ready};
  std::size_t taken = 0;
  for (const ConsoleLine& line : untimed) {
    ++taken;
    if (!track_start_line(t, line)) break;
  }
  EXPECT_EQ(taken, 4u);
  EXPECT_EQ(t.timings, (std::vector<PluginTiming>{{"A", 1000}}));  // B is still pending: no timing

  // The ready pattern is found anywhere in the line, a log header before it
  // included: a workspace's own ready line ends the analysis.
  re2::RE2 proxy_ready("Listening on /");
  auto proxy = lines_of({"[10:00:00 INFO]: Enabling A", "[10:00:02 INFO]: Listening on /0.0.0.0:25577",
                         "[10:00:09 INFO]: Enabling B"});
  auto s = run_slowest_plugins(proxy, false, &proxy_ready);
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.slowest, (std::vector<PluginTiming>{{"A", 2000}}));
  // This pattern matches neither line, so the lines run out with B still pending and the run
  // unfinished.
  re2::RE2 absent("Done");
  auto last_counted = lines_of({"[10:00:00 INFO]: Enabling A", "[10:00:01 INFO]: Enabling B"});
  auto unready = run_slowest_plugins(last_counted, false, &absent);
  EXPECT_FALSE(unready.finished);
  EXPECT_EQ(unready.slowest, (std::vector<PluginTiming>{{"A", 1000}}));
}

TEST(StartAnalysis, LineTimesAndPrefixedNames) {
  // A deque serves as well as a vector, since the walk only needs a range of console lines. These
  // lines carry no stamps and are timed by their second argument: Shop takes 5300 - 5000 = 300,
  // and its "[Shop] " tag and version stay out of the name.
  std::deque<ConsoleLine> run;
  run.push_back(make_console_line(0, 5000, "[Shop] Enabling Shop v1.2", false));
  run.push_back(make_console_line(1, 5300, "Enabling Other v2", false));
  run.push_back(make_console_line(2, 5200, "Done (1.0s)!", false));
  auto r = run_slowest_plugins(run, true, nullptr);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.slowest, (std::vector<PluginTiming>{{"Shop", 300}}));  // Other's time runs backwards: 0, dropped
}

}  // namespace
}  // namespace varu::dev
