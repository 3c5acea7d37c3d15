/*
 * Checks the shared run handle, the run id and the service's list of runs. The cases build small
 * statuses through one helper and use no server or bots. Only the finish case needs a second
 * thread; the others call the methods in sequence, and in the list case each step builds on the
 * runs added before it.
 */
#include "dev/bots/run_shared.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/async/wait.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using namespace std::chrono_literals;

// Makes a status with bots named Bot1, Bot2 and so on, each waiting with the idle behavior; zero
// bots is enough where only the id matters.
TestStatus status_of(std::string id, std::size_t bots) {
  TestStatus s{.id = std::move(id), .scenario = "Load"};
  for (std::size_t i = 0; i < bots; ++i)
    s.bots.push_back(TestBot{.name = "Bot" + std::to_string(i + 1), .behavior = "idle", .state = "spawning",
                             .behavior_state = "waiting"});
  return s;
}

TEST(RunShared, BehaviorStateSetsTheNoteOnlyWhenGivenAndIgnoresAnIndexOutside) {
  RunShared run(status_of("r1", 2));
  run.set_bot_behavior_state(1, "failed", "kicked");
  run.set_bot_behavior_state(1, "running", std::nullopt);
  // Index 2 is one past the last of two bots, so this call must neither write nor grow the list.
  run.set_bot_behavior_state(2, "passed", "nobody");
  const TestStatus s = run.status_copy();
  EXPECT_EQ(s.bots[0].behavior_state, "waiting");
  EXPECT_EQ(s.bots[0].note, std::nullopt);
  EXPECT_EQ(s.bots[1].behavior_state, "running");
  EXPECT_EQ(s.bots[1].note, "kicked");
  ASSERT_EQ(s.bots.size(), 2u);
}

TEST(RunShared, FinishWakesAWaiterOnAnotherThread) {
  auto run = std::make_shared<RunShared>(status_of("r1", 0));
  EXPECT_FALSE(run->finished());
  auto signal = run->finished_signal();
  // The thread holds its own reference to the run. The receiver was taken before it started, and
  // the timeout keeps a lost signal from hanging the test.
  std::jthread ender([run] { run->finish(); });
  auto done = signal.wait_for([](bool v) { return v; },
                              core::async::Until::timeout(testing::timeouts::event()));
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(run->finished());
}

TEST(BotRunId, StampHyphenAndSlugCutTo40) {
  using std::chrono::system_clock;
  // 2026-03-15 09:30:05 UTC
  const auto start = system_clock::time_point(std::chrono::seconds(1773567005));
  struct Case {
    std::string name;
    std::string id;
  } cases[] = {
      {"Lobby Load", "20260315-093005-lobby-load"},
      {"!!! ???", "20260315-093005-instance"},
      {std::string(60, 'a'), "20260315-093005-" + std::string(40, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(bot_run_id(c.name, start), c.id) << c.name;
  EXPECT_EQ(bot_run_dir("/d/dev", "x-1"), std::filesystem::path("/d/dev/tests/x-1"));
}

TEST(BotTests, KeepsTheEightNewestAndFindsByIdNewestOrUnfinished) {
  BotTests tests;
  std::vector<std::shared_ptr<RunShared>> made;
  for (int i = 1; i <= 9; ++i) {
    made.push_back(std::make_shared<RunShared>(status_of("run" + std::to_string(i), 0)));
    tests.add(made.back());
  }
  const auto kept = tests.runs();
  // Nine were added and eight are kept, so run1 is gone and run2 is now the oldest.
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_EQ(kept.front()->id(), "run2");
  EXPECT_EQ(tests.find(std::string("run1"), false), nullptr);
  // `made` counts from zero, so run5 is at index 4.
  EXPECT_EQ(tests.find(std::string("run5"), false), made[4]);
  EXPECT_EQ(tests.find(std::nullopt, false), made[8]);

  for (auto& run : made) run->finish();
  EXPECT_EQ(tests.unfinished(), nullptr);
  EXPECT_EQ(tests.find(std::nullopt, true), nullptr);
  // An unfinished run followed by a finished one tells the two searches apart: the newest run is
  // `after`, the newest unfinished one is `live`.
  auto live = std::make_shared<RunShared>(status_of("live", 0));
  tests.add(live);
  auto after = std::make_shared<RunShared>(status_of("after", 0));
  after->finish();
  tests.add(after);
  EXPECT_EQ(tests.unfinished(), live);
  EXPECT_EQ(tests.find(std::nullopt, true), live);
  EXPECT_EQ(tests.find(std::nullopt, false), after);
}

}  // namespace
}  // namespace varu::dev
