/*
 * Checks behavior_call on its own with fixed times, then run_behavior as a whole against a
 * scripted bot and a real RunShared. The first group compares complete calls; the second reads the
 * outcome, the bot's state and note in a status copy, and the calls the scripted bot recorded.
 * Small helpers build the one-bot status and the task, and their default values are what several
 * expectations rest on.
 */
#include "dev/bots/behaviors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dev/bots/bot_test_support.h"

namespace varu::dev {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using testing::ScriptedBot;

// Without a duration_s the wander takes the whole time left.
Behavior wander(Json args, std::optional<std::uint64_t> duration_s = std::nullopt) {
  return Behavior{.kind = WanderBehavior{.args = std::move(args), .duration_s = duration_s}};
}

TEST(BehaviorCall, DurationsAndLimitsComeFromTheTimeLeft) {
  struct Case {
    const char* what;
    Behavior behavior;
    std::chrono::nanoseconds remaining;
    // The expected objects list the scenario's keys first and the added ones after them, because
    // ordered_json compares its keys in order. The times follow from the 30 s margin for wander
    // and path and the 120 s after_end for client_test. For example, 2000999 us is 2000.999 ms,
    // cut to 2000 ms, plus 30 s makes the 32000 ms limit.
    std::optional<BehaviorCall> call;
  } cases[] = {
      {"wander with 45.5 s left", wander(Json{{"radius", 16}}), 45500ms,
       BehaviorCall{"client_wander", Json{{"radius", 16}, {"duration_ms", 45500}}, 75500ms}},
      {"wander lowered to its duration_s", wander(Json{{"radius", 16}}, 10), 45500ms,
       BehaviorCall{"client_wander", Json{{"radius", 16}, {"duration_ms", 10000}}, 40s}},
      {"wander raised to a second", wander(Json::object()), 400ms,
       BehaviorCall{"client_wander", Json{{"duration_ms", 1000}}, 31s}},
      {"the fraction below a millisecond is cut", wander(Json::object()), 2000999us,
       BehaviorCall{"client_wander", Json{{"duration_ms", 2000}}, 32000ms}},
      {"an added key replaces the scenario's", wander(Json{{"duration_ms", 5}}), 3s,
       BehaviorCall{"client_wander", Json{{"duration_ms", 3000}}, 33s}},
      {"path past the deadline", Behavior{.kind = PathBehavior{.args = Json{{"points", Json::array()}}}}, -2s,
       BehaviorCall{"client_path", Json{{"points", Json::array()}, {"duration_ms", 1000}}, 30s}},
      {"a saved test", Behavior{.kind = TestBehavior{.name = "smoke", .extra = Json{{"verbose", true}}}}, 20s,
       BehaviorCall{"client_test", Json{{"verbose", true}, {"name", "smoke"}}, 140s}},
      {"steps", Behavior{.kind = StepsBehavior{.args = Json{{"steps", Json::array({"a"})}}}}, 20s,
       BehaviorCall{"client_test", Json{{"steps", Json::array({"a"})}}, 140s}},
      {"idle", Behavior{}, 20s, std::nullopt},
  };
  // Compares tool, arguments and limit at once through the defaulted equality; for idle both sides
  // are empty.
  for (const auto& c : cases) EXPECT_EQ(behavior_call(c.behavior, c.remaining, 0, 120s), c.call) << c.what;
}

TEST(BehaviorCall, AnIntegerSeedMovesWithTheBotsPosition) {
  const Behavior seeded = wander(Json{{"seed", 7}});
  // Seed 7 becomes 7, 8 and 9 for the first three positions, so bots sharing a scenario get
  // different seeds.
  for (std::size_t p : {0u, 1u, 2u})
    EXPECT_EQ(behavior_call(seeded, 10s, p, 120s)->arguments["seed"], 7 + static_cast<int>(p));
  // A seed is never invented, and one that isn't an integer stays as it is; position 2 is used so
  // that a wrongly added offset would show.
  EXPECT_FALSE(behavior_call(wander(Json{{"radius", 4}}), 10s, 2, 120s)->arguments.contains("seed"));
  EXPECT_EQ(behavior_call(wander(Json{{"seed", "abc"}}), 10s, 2, 120s)->arguments["seed"], "abc");
  EXPECT_EQ(behavior_call(wander(Json{{"seed", 1.5}}), 10s, 2, 120s)->arguments["seed"], 1.5);
  // One past the signed maximum is read back as unsigned, the type in which the sum was stored.
  EXPECT_EQ(behavior_call(wander(Json{{"seed", INT64_MAX}}), 10s, 1, 120s)->arguments["seed"].get<std::uint64_t>(),
            static_cast<std::uint64_t>(INT64_MAX) + 1);
}

// The single bot sits at index 0, which is the task's default bot_index. It starts as "waiting"
// without a note, so a test can tell an untouched status from a written one.
TestStatus one_bot() {
  TestStatus s{.id = "r1"};
  s.bots.push_back(TestBot{.name = "Bot1", .behavior = "x", .state = "in_game", .behavior_state = "waiting"});
  return s;
}

// Position, delay and after_end keep their defaults and `dropped` stays null, so these tasks run
// as ones the runner still waits for. The deadline is 30 s from now, which makes the exact
// durations depend on the clock.
BehaviorTask task_for(ScriptedBot& bot, Behavior behavior, std::shared_ptr<RunShared> run) {
  return BehaviorTask{.call = bot.call(),
                      .client_id = bot.id(),
                      .behavior = std::move(behavior),
                      .deadline = core::async::Clock::now() + 30s,
                      .run = std::move(run)};
}

// The first case fails by its count of 3 out of 4, yet its note is the second line, which says
// what went wrong. The fourth has FAILED below the first line and passes. "boom" contains no
// failure word and fails just because the result is marked as an error.
TEST(RunBehavior, ClientTestAnswersAreJudgedOnTheirFirstLine) {
  struct Case {
    const char* text;
    bool is_error;
    bool ok;
    const char* note;  // the note of a failed bot
  } cases[] = {
      {"3/4 runs passed\n✗ step 2 timed out", false, false, "✗ step 2 timed out"},
      {"4/4 runs passed", false, true, nullptr},
      {"FAILED smoke\nline two", false, false, "FAILED smoke"},
      {"smoke passed\nFAILED earlier run", false, true, nullptr},
      {"", false, true, nullptr},
      {"boom", true, false, "boom"},
  };
  for (const auto& c : cases) {
    // A new bot and run for each case keep recorded calls and states from carrying over.
    ScriptedBot bot;
    bot.answer_text("client_test", c.text, c.is_error);
    auto run = std::make_shared<RunShared>(one_bot());
    const BehaviorOutcome out = run_behavior(task_for(bot, Behavior{.kind = TestBehavior{.name = "smoke"}}, run));
    EXPECT_EQ(out.ok, c.ok) << c.text;
    EXPECT_FALSE(out.cut);
    EXPECT_EQ(out.text, c.text);
    const TestBot after = run->status_copy().bots[0];
    EXPECT_EQ(after.behavior_state, c.ok ? "passed" : "failed") << c.text;
    EXPECT_EQ(after.note, c.note ? std::optional<std::string>(c.note) : std::nullopt) << c.text;
    ASSERT_EQ(bot.calls().size(), 1u);
    EXPECT_EQ(bot.calls()[0].arguments, nlohmann::json({{"name", "smoke"}}));
  }
}

// A bot without the tool and a client id nobody has both come back as failed outcomes, not as
// exceptions, with the tool's name in front of the error text.
TEST(RunBehavior, AFailedCallOrAMissingToolFailsTheBot) {
  ScriptedBot bot;  // answers no tool
  auto run = std::make_shared<RunShared>(one_bot());
  const BehaviorOutcome missing = run_behavior(task_for(bot, wander(Json{{"seed", 3}}), run));
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.text.starts_with("client_wander: ")) << missing.text;
  EXPECT_TRUE(missing.text.ends_with("(this Steward doesn't have the tool: update its client mod)")) << missing.text;
  EXPECT_EQ(run->status_copy().bots[0].behavior_state, "failed");
  ASSERT_EQ(bot.calls().size(), 1u);
  EXPECT_EQ(bot.calls()[0].arguments["seed"], 3);
  // Well above the 1000 ms floor, so the value must come from the deadline; the exact number can't
  // be compared because time passes before the call.
  EXPECT_GT(bot.calls()[0].arguments["duration_ms"].get<std::uint64_t>(), 1000u);

  // The run is reused and its bot is already "failed", so just the outcome is checked here.
  BehaviorTask gone = task_for(bot, wander(Json::object()), run);
  gone.client_id = "nobody";
  const BehaviorOutcome unknown = run_behavior(gone);
  EXPECT_FALSE(unknown.ok);
  EXPECT_TRUE(unknown.text.starts_with("client_wander: dev_unknown_client: ")) << unknown.text;
}

TEST(RunBehavior, ALongAnswerIsShortened) {
  ScriptedBot bot;
  bot.answer_text("client_path", std::string(5000, 'x'));
  auto run = std::make_shared<RunShared>(one_bot());
  const BehaviorOutcome out = run_behavior(task_for(bot, Behavior{.kind = PathBehavior{.args = Json::object()}}, run));
  EXPECT_TRUE(out.ok);
  // Of 5000 characters 4000 are kept and the other 1000 are counted in the added line. The answer
  // passes because text from client_path isn't searched for failures.
  EXPECT_EQ(out.text, std::string(4000, 'x') + "\n… (1000 more characters)");
}

TEST(RunBehavior, IdleAnswersAtOnceAndACanceledDelayCallsNothing) {
  ScriptedBot bot;
  auto run = std::make_shared<RunShared>(one_bot());
  EXPECT_EQ(run_behavior(task_for(bot, Behavior{}, run)), (BehaviorOutcome{.ok = true, .cut = false, .ms = 0, .text = "idle"}));
  EXPECT_EQ(run->status_copy().bots[0].behavior_state, "passed");

  auto delayed_run = std::make_shared<RunShared>(one_bot());
  BehaviorTask delayed = task_for(bot, wander(Json::object()), delayed_run);
  delayed.behavior.delay_s = 30;
  // Canceled before the task starts, so the 30 s delay ends at once and the test doesn't wait for
  // it.
  delayed.cancel.cancel();
  EXPECT_EQ(run_behavior(delayed),
            (BehaviorOutcome{.ok = true, .cut = true, .ms = 0, .text = "canceled before it started"}));
  // Still the state set by one_bot: a task canceled in its delay never showed "running".
  EXPECT_EQ(delayed_run->status_copy().bots[0].behavior_state, "waiting");
  // Both tasks share this bot, so the check covers the idle run as well as the canceled one.
  EXPECT_TRUE(bot.calls().empty());
}

}  // namespace
}  // namespace varu::dev
