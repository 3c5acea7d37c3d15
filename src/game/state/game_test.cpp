/*
 * Exercises the game state together with the instance tasks, instance deletion, world guard and
 * running-game record that work with it. The fixture supplies a game over a temporary folder with
 * a recording sink, and several tests create a second Game over the same folder to control its
 * task list or its tasks. Where a waiter must be in place first, a test blocks on await_waiting
 * before it publishes the outcome or releases the lock.
 */
#include "game/state/game.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <span>
#include <thread>

#include "base/check.h"
#include "core/async/waiting_test_support.h"
#include "core/async/wait.h"
#include "core/command_error.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_tasks.h"
#include "game/state/recording_sink_test_support.h"
#include "game/state/world_guard.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::RecordingSink;

// Members are destroyed in reverse order, so the fixture lets go of the game before the sink and
// the temporary folder.
class GameTest : public ::testing::Test {
 protected:
  GameTest() {
    // No task list is given, so in_use on this game answers from its own registries alone.
    game_ = Game::create(GameOptions{.paths = core::Paths{dir_.path()}});
    game_->set_event_sink(sink_);
  }
  void make_instance(const std::string& id) {
    ASSERT_TRUE(write_config_blocking(game_->paths(), id, new_instance_config(id, "1.20.1")));
  }
  // The caller has to keep the returned sender, since dropping it closes the channel and waiters
  // then read success. The entry has no task record, so it counts as running until
  // remove_instance_task is called.
  std::optional<core::async::WatchSender<TaskOutcome>> register_task(const std::string& id, std::string kind = "install") {
    std::optional<core::async::WatchSender<TaskOutcome>> tx;
    auto r = game_->register_instance_task(id, [&] { return InstanceTask{.kind = kind}; }, tx);
    EXPECT_TRUE(r.fresh);
    return tx;
  }

  // An install task of `id` whose work is the test's own.
  static StartedInstanceTask start_install(const std::shared_ptr<Game>& game, const std::string& id,
                                           InstanceTaskWork work) {
    return start_instance_task(game, id, {"install", core::Phrase{"install", {}, "Installing"}}, std::move(work));
  }

  varu::testing::TempDir dir_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<Game> game_;
};

// Each step adds a stronger state without taking the weaker one away, so the results show the
// ranking and not just the latest call.
TEST_F(GameTest, InstanceStateOrder) {
  EXPECT_EQ(game_->instance_state("a"), InstanceState::Idle);
  game_->mark_crashed("a");
  EXPECT_EQ(game_->instance_state("a"), InstanceState::Crashed);
  auto tx = register_task("a");
  EXPECT_EQ(game_->instance_state("a"), InstanceState::Installing);
  // An install alone leaves is_busy false, as no game runs or starts; only the wider in_use sees
  // it.
  EXPECT_FALSE(game_->is_busy("a"));
  EXPECT_TRUE(game_->in_use("a"));
  ASSERT_TRUE(game_->begin_launch("a", {}));
  EXPECT_FALSE(game_->begin_launch("a", {}));
  EXPECT_EQ(game_->instance_state("a"), InstanceState::Launching);
  auto rg = std::make_shared<RunningGame>("a", InstanceState::Running);
  game_->add_running_game(rg);
  EXPECT_EQ(game_->instance_state("a"), InstanceState::Running);
  rg->set_state(InstanceState::Stopping);
  EXPECT_EQ(game_->instance_state("a"), InstanceState::Stopping);
  EXPECT_TRUE(game_->is_busy("a"));
  EXPECT_EQ(game_->running_game("a"), rg);
  EXPECT_EQ(game_->running_game("b"), nullptr);
  EXPECT_FALSE(game_->is_busy("b"));
}

TEST_F(GameTest, AnyDuplicationKeepsEveryInstanceInUse) {
  EXPECT_FALSE(game_->in_use("other"));
  auto tx = register_task("copy", "duplicate");
  EXPECT_TRUE(game_->in_use("other"));
  EXPECT_TRUE(game_->meta_state().is_busy("other")) << "the clean-ups use the wide test";
  EXPECT_FALSE(game_->is_busy("other"));
  game_->remove_instance_task("copy");
  EXPECT_FALSE(game_->in_use("other"));

  // A duplicate task of the task list counts while it runs.
  auto list = core::new_task_list([](const core::TaskRecord&) {});
  // This game has nothing in its own registries, so a true answer can only come from the task
  // list.
  auto game = Game::create(GameOptions{.paths = game_->paths(), .tasks = list});
  auto task = core::create_task(*list, core::TaskSpec{"duplicate", core::Phrase{"d", {}, "D"}, "x", std::nullopt});
  EXPECT_TRUE(game->in_use("other"));
  core::finish_task(*task.task, core::TaskState::Done, std::nullopt);
  EXPECT_FALSE(game->in_use("other"));
}

TEST_F(GameTest, SubscribeRunningTakesOverTheOutcome) {
  EXPECT_TRUE(game_->subscribe_running("none"));

  struct Case {
    const char* name;
    std::optional<TaskOutcome> publish;  // none: the channel closes while Running
    const char* code;                    // expected error code, or nullptr for success
  };
  core::CommandError not_found{"instance_not_found", {{"p", std::string("v")}}, "This instance doesn't exist any more.", "x"};
  const Case cases[] = {
      {"done", TaskOutcome::done(), nullptr},
      {"cancelled", TaskOutcome::failed({"cancelled", {}, "Cancelled.", std::nullopt}), "cancelled"},
      {"failed", TaskOutcome::failed(not_found), "instance_not_found"},
      {"closed", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    auto tx = register_task(c.name);
    auto waiter = std::async(std::launch::async, [&] { return game_->subscribe_running(c.name); });
    // The outcome goes out only once the waiter waits on it.
    core::async::testing::await_waiting(*game_->instance_task(c.name)->outcome, 1);
    EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout) << c.name;
    // The entry goes before the outcome is sent, which shows that the waiter relies on its own
    // receiver and not on the registry.
    game_->remove_instance_task(c.name);
    if (c.publish) tx->send(*c.publish);
    // In the "closed" case nothing was sent, so closing the channel is what wakes the waiter, and
    // it reads success.
    tx.reset();
    auto r = waiter.get();
    if (!c.code) {
      EXPECT_TRUE(r) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(core::error_code(r.error()), c.code);
    if (std::string_view(c.code) == "instance_not_found") {
      EXPECT_EQ(core::command_error_from_core(r.error()), not_found);
    } else {
      EXPECT_TRUE(r.error().is_cancelled());
    }
  }
}

// The waiters of one key lock, as the waiting helper counts them.
struct KeyWaiters {
  const Game& game;
  std::string key;
  std::size_t waiting() const { return game.key_waiting(key); }
};

TEST_F(GameTest, LockKeySerialisesOneKeyOnly) {
  auto first = game_->lock_key("java:jre");
  std::atomic<bool> second_in{false};
  std::thread t([&] {
    auto g = game_->lock_key("java:jre");
    second_in = true;
  });
  {
    auto other = game_->lock_key("natives:1.20");  // a different key doesn't wait
    EXPECT_TRUE(other.owns_lock());
  }
  // The second locker waits, and isn't in.
  core::async::testing::await_waiting(KeyWaiters{*game_, "java:jre"}, 1);
  // The other thread sets the flag only after it has the lock, so false shows that it is still
  // held back.
  EXPECT_FALSE(second_in);
  // The unlock has to come before the join, because the thread can't finish while this lock is
  // held.
  first.unlock();
  t.join();
  EXPECT_TRUE(second_in);
  // The time limit turns a lock that was never given back into a failure rather than a hang.
  auto again = game_->lock_key("java:jre", core::async::Until::timeout(1s));
  EXPECT_TRUE(again);
  again->unlock();
}

TEST_F(GameTest, TwoInstallsOfOneInstanceRunOnce) {
  make_instance("a");
  std::atomic<int> runs{0};
  // Each run is held until its own gate opens, so a subscriber can come in
  // while the task is still registered.
  std::promise<void> release, release_again;
  auto released = release.get_future().share();
  auto released_again = release_again.get_future().share();
  // The counter picks the gate: run 1 waits for release, run 2 for release_again. The work fails
  // on purpose, because a waiter that missed the outcome would read success.
  InstanceTaskWork work = [&](const InstanceTaskRun&) -> core::Status {
    (++runs == 1 ? released : released_again).wait();
    return core::fail(core::CoreError::area("disk_full", "The disk is full."));
  };
  auto game = Game::create(GameOptions{.paths = game_->paths()});
  game->set_event_sink(sink_);

  // The latch lets both threads go together, so the two starts compete for the registration.
  std::latch go(2);
  auto start = [&] {
    go.arrive_and_wait();
    return start_install(game, "a", work);
  };
  auto f1 = std::async(std::launch::async, start);
  auto f2 = std::async(std::launch::async, start);
  auto s1 = f1.get(), s2 = f2.get();
  // Exactly one start registers the task, and which one doesn't matter. Both entries carry a
  // receiver of the same channel, so s1 serves for the waiting below either way.
  EXPECT_NE(s1.fresh, s2.fresh);
  EXPECT_EQ(game->instance_state("a"), InstanceState::Installing);
  auto waiter = std::async(std::launch::async, [&] { return game->subscribe_running("a"); });
  // A subscriber that comes after the outcome gets success at once: release
  // the task only once the waiter waits on its outcome.
  core::async::testing::await_waiting(*s1.entry.outcome, 1);
  release.set_value();
  auto r = waiter.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "disk_full");
  EXPECT_EQ(runs, 1);
  // The entry is gone once the outcome is out; a new start runs again.
  EXPECT_FALSE(game->instance_task("a"));
  auto second = start_install(game, "a", work);
  EXPECT_TRUE(second.fresh);
  auto again = std::async(std::launch::async, [&] { return game->subscribe_running("a"); });
  core::async::testing::await_waiting(*second.entry.outcome, 1);
  release_again.set_value();
  EXPECT_FALSE(again.get());
  EXPECT_EQ(runs, 2);
}

// Between the end of a task's record and the removal of its entry, a start
// (the player clicking again on seeing the failure) gets a new task, not the
// ended one; the ended run's removal then leaves the new entry in place.
TEST_F(GameTest, AStartAfterTheTasksRecordEndedStartsANewTask) {
  auto list = core::new_task_list([](const core::TaskRecord&) {});
  auto game = Game::create(GameOptions{.paths = game_->paths(), .tasks = list});
  auto make = [&] {
    core::StartedTask started =
        core::create_task(*list, core::TaskSpec{"install", core::Phrase{"install", {}, "Installing"}, "a", {}});
    InstanceTask entry{.kind = "install"};
    entry.task = std::move(started.task);
    // The entry keeps the handle, so the record doesn't count as abandoned once started goes out
    // of scope.
    entry.handle = std::move(started.handle);
    // The token is read through entry.task, so this has to follow the move into it.
    entry.cancel = entry.task->cancellation();
    return entry;
  };
  std::optional<core::async::WatchSender<TaskOutcome>> tx1, tx2, tx3;
  const auto first = game->register_instance_task("a", make, tx1);
  ASSERT_TRUE(first.fresh);
  // While it runs, a start is handed the running task.
  const auto same = game->register_instance_task("a", make, tx2);
  EXPECT_FALSE(same.fresh);
  EXPECT_EQ(same.entry.task, first.entry.task);

  // Only the record ends here; the entry stays in the registry, which is the gap that the next
  // start falls into.
  core::end_task(*first.entry.task, core::fail(core::CoreError::area("disk_full", "The disk is full.")));
  const auto second = game->register_instance_task("a", make, tx3);
  ASSERT_TRUE(second.fresh);
  EXPECT_NE(second.entry.task, first.entry.task);
  EXPECT_TRUE(second.entry.task->is_running());

  // This plays the late clean-up of the ended run. The entry now belongs to the second task, so
  // the pointers differ and nothing is removed.
  game->remove_instance_task("a", first.entry.task);
  const auto kept = game->instance_task("a");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->task, second.entry.task);
  core::end_task(*second.entry.task, core::Status{});
  game->remove_instance_task("a", second.entry.task);
  EXPECT_FALSE(game->instance_task("a"));
}

TEST_F(GameTest, InstallTaskOfTheTaskListEndsWithTheWorksOutcome) {
  // The registry entry holds the task's last handle: removing it must not
  // turn the outcome into an abandoned task.
  struct Case {
    const char* name;
    core::Status outcome;
    core::TaskState state;
    const char* code;
  };
  const Case cases[] = {
      {"done", core::Status{}, core::TaskState::Done, nullptr},
      {"failed", core::fail(core::CoreError::area("disk_full", "The disk is full.")), core::TaskState::Failed,
       "disk_full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_instance("a");
    // The mutex and the vector are declared before the list and the game so that they outlive the
    // callback that uses them. Records may be reported from the task's thread, hence the lock.
    std::mutex mutex;
    std::vector<core::TaskRecord> records;
    auto list = core::new_task_list([&](const core::TaskRecord& r) {
      std::lock_guard lock(mutex);
      records.push_back(r);
    });
    auto game = Game::create(GameOptions{.paths = game_->paths(), .tasks = list});
    game->set_event_sink(sink_);
    ASSERT_TRUE(start_install(game, "a", [&](const InstanceTaskRun&) -> core::Status { return c.outcome; }).fresh);
    (void)game->subscribe_running("a");
    std::lock_guard lock(mutex);
    std::vector<core::TaskRecord> ended;
    for (const auto& r : records)
      if (r.state != core::TaskState::Running) ended.push_back(r);
    // The task must end once. A second end fails here, and an end by abandonment in place of the
    // work's outcome fails in the state and code checks below.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].state, c.state);
    EXPECT_EQ(ended[0].error ? ended[0].error->code : "", c.code ? c.code : "");
  }
}

TEST_F(GameTest, DeleteCancelsAndAwaitsTheInstall) {
  make_instance("a");
  // The latch makes sure the install is running before the delete starts, so there is something to
  // cancel.
  std::latch writing(1);
  std::atomic<bool> ended{false};
  InstanceTaskWork work = [&](const InstanceTaskRun& run) -> core::Status {
    writing.count_down();
    // Waits for the cancel that delete_instance causes; the 10 seconds only keep a missing cancel
    // from blocking the test for good.
    EXPECT_TRUE(core::async::wait_first(std::span(&run.cancel(), 1), core::async::Until::timeout(10s)));
    std::this_thread::sleep_for(20ms);  // still writing into the instance after the cancel
    // Set after the pause, so a delete that cancelled without waiting would most likely find it
    // still false.
    ended = true;
    return core::fail(core::CoreError::cancelled());
  };
  auto game = Game::create(GameOptions{.paths = game_->paths()});
  game->set_event_sink(sink_);
  ASSERT_TRUE(start_install(game, "a", work).fresh);
  writing.wait();

  ASSERT_TRUE(delete_instance(game, "a"));
  EXPECT_TRUE(ended) << "the delete returned before the install stopped";
  EXPECT_FALSE(fs::exists(dir_.path() / "instances/a"));
  auto again = delete_instance(game, "a");
  ASSERT_FALSE(again);
  EXPECT_EQ(core::error_code(again.error()), "instance_not_found");
}

TEST_F(GameTest, LaunchTokenRefusesDelete) {
  make_instance("a");
  core::async::CancelToken token;
  ASSERT_TRUE(game_->begin_launch("a", token));
  // Deletes while a launch is being prepared: always refused, nothing moved.
  for (int i = 0; i < 200; ++i) {
    auto r = delete_instance(game_, "a");
    ASSERT_FALSE(r);
    EXPECT_EQ(core::error_code(r.error()), "instance_running");
    EXPECT_EQ(core::error_user_message(r.error()), "Close the game before deleting this instance.");
  }
  EXPECT_TRUE(fs::exists(dir_.path() / "instances/a/instance.json"));
  // A refused delete must leave the launch alone. The registry's token is a copy that shares its
  // cancellation with this one, so a cancel would show here.
  EXPECT_FALSE(token.is_cancelled());
  game_->end_launch("a");
  EXPECT_TRUE(delete_instance(game_, "a"));
  EXPECT_FALSE(fs::exists(dir_.path() / "instances/a"));
}

TEST(WorldGuardTest, OneOperationPerWorld) {
  {
    auto g = world_guard("inst", "Survival");
    ASSERT_TRUE(g);
    auto second = world_guard("inst", "Survival");
    ASSERT_FALSE(second);
    EXPECT_EQ(core::error_code(second.error()), "world_busy");
    // Instance and world together make up the key, so sharing just one of them is no conflict.
    // Each of these guards is a temporary that ends with its statement.
    EXPECT_TRUE(world_guard("inst", "Creative"));
    EXPECT_TRUE(world_guard("other", "Survival"));
  }
  EXPECT_TRUE(world_guard("inst", "Survival"));
  // Releasing a world that nobody marked is expected to do nothing; the test passes if the call
  // returns.
  release_world("not/marked");
}

TEST(RunningGameTest, ExitCallbacksAreTakenOnceInOrderAndNoneComesLate) {
  RunningGame running("a");
  std::vector<int> ran;
  running.on_exit([&](const GameExit&, const std::vector<std::string>&) { ran.push_back(1); });
  running.on_exit([&](const GameExit&, const std::vector<std::string>&) { ran.push_back(2); });
  // Taking the callbacks hands them over for good; they run here in the order they were added,
  // which gives 1 and then 2.
  for (const auto& callback : running.take_exit_callbacks()) callback(GameExit{.instance_id = "a"}, {});
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
#if VARU_DCHECK_IS_ON
  // A callback added after the supervision took them would never run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The callbacks were taken above, so adding one and taking them again must each stop the
  // process. The check exists just in builds with VARU_DCHECK on, hence the condition around it.
  EXPECT_DEATH(running.on_exit([](const GameExit&, const std::vector<std::string>&) {}),
               "invariant doesn't hold: !exit_callbacks_taken_");
  EXPECT_DEATH(static_cast<void>(running.take_exit_callbacks()), "invariant doesn't hold: !exit_callbacks_taken_");
#endif
}

}  // namespace
}  // namespace varu::game
