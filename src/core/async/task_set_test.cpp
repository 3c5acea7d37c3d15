/*
 * Exercises TaskSet against real runtimes: reaping in finish order, choice of pool, panics,
 * cancellation and bounded joins. Tokens and events hold chosen tasks back, so the order in which
 * tasks end is set by the test and not by the scheduler. Waits are bounded, so a lost task shows
 * up as a failed expectation.
 */
#include "core/async/task_set.h"
#include "tests/support/timeouts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace varu::core::async {
namespace {

namespace timeouts = varu::testing::timeouts;

using namespace std::chrono_literals;

TEST(TaskSet, ReapsInTheOrderTasksFinish) {
  Runtime rt(Runtime::Options{.workers = 4});
  TaskSet<int> set(rt);
  EXPECT_EQ(set.reap(Until::timeout(timeouts::event())).error(), WaitError::Closed);  // empty
  EXPECT_FALSE(set.try_reap());

  CancelToken release_slow;
  // Spawned first but parked on release_slow, so it finishes second and spawn order can't pass for
  // finish order.
  set.spawn([&] {
    (void)sleep_for(timeouts::event(), release_slow);
    return 1;
  });
  set.spawn([] { return 2; });
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(set.reap(Until::timeout(timeouts::event())).value(), 2);  // the fast one first
  EXPECT_FALSE(set.try_reap());                         // the slow one still runs: no block
  EXPECT_EQ(set.reap(Until::timeout(10ms)).error(), WaitError::TimedOut);
  release_slow.cancel();
  EXPECT_EQ(set.reap(Until::timeout(timeouts::event())).value(), 1);
  EXPECT_TRUE(set.empty());
}

TEST(TaskSet, BlockingTasksRunOnTheBlockingPool) {
  Runtime rt(Runtime::Options{.workers = 1});
  Runtime other(Runtime::Options{.workers = 1});
  TaskSet<bool> set(rt);
  set.spawn_blocking([&] { return ThreadPool::current() == &rt.blocking_pool(); });
  set.spawn([&] { return ThreadPool::current() == &rt.workers(); });
  // A task given another runtime runs there and still ends in the set.
  set.spawn_blocking_on(other, [&] { return ThreadPool::current() == &other.blocking_pool(); });
  // The three tasks may end in any order; as each must give true, the loop needn't know which one
  // it reaped.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(set.reap(Until::timeout(timeouts::event())).value(), true);
  EXPECT_TRUE(set.empty());
}

TEST(TaskSet, TryReapCollectsWithoutBlockingAndReportsPanics) {
  Runtime rt(Runtime::Options{.workers = 4});
  // A silent hook and captured stderr keep the deliberate panic out of the test output; the
  // previous hook is put back before the checks.
  auto previous = set_panic_hook([](const PanicReport&) {});
  ::testing::internal::CaptureStderr();
  TaskSet<int> set(rt);
  for (int i = 0; i < 20; ++i)
    set.spawn([i]() -> int {
      if (i == 7) throw std::logic_error("seven");
      return i;
    });
  std::multiset<int> got;
  int abandoned = 0;
  auto limit = deadline_after(timeouts::event());
  // try_reap returns at once when nothing has finished, so the loop polls, and the limit ends it
  // if a task never does.
  while (!set.empty() && Clock::now() < limit) {
    if (auto r = set.try_reap()) {
      if (*r)
        got.insert(**r);
      else if (r->error() == WaitError::Abandoned)
        ++abandoned;
    } else {
      std::this_thread::yield();
    }
  }
  (void)::testing::internal::GetCapturedStderr();
  set_panic_hook(previous);
  // Of the tasks 0 to 19, number 7 throws: 19 values and one Abandoned outcome.
  EXPECT_EQ(got.size(), 19u);
  EXPECT_EQ(got.count(7), 0u);
  EXPECT_EQ(abandoned, 1);
}

TEST(TaskSet, CancelAllReachesTasksThatWatchTheSetToken) {
  Runtime rt(Runtime::Options{.workers = 2});
  TaskSet<bool> set(rt);
  // sleep_for gives no value when its token is cancelled, so false means that the cancel, not the
  // 10s, ended the sleep.
  for (int i = 0; i < 5; ++i)
    set.spawn([t = set.token()] { return sleep_for(10s, t).has_value(); });
  set.cancel_all();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(set.reap(Until::timeout(timeouts::event())).value(), false);
}

TEST(TaskSet, JoinAllWaitsForEveryTaskWhateverItsEndAndIsBounded) {
  Runtime rt(Runtime::Options{.workers = 2});
  auto previous = set_panic_hook([](const PanicReport&) {});
  ::testing::internal::CaptureStderr();
  TaskSet<void> set(rt);
  // An empty set makes reap give Closed before it waits, which join_all turns into true even with
  // a zero bound.
  EXPECT_TRUE(set.join_all(Until::timeout(0ms)));  // empty: nothing to wait for

  std::atomic<int> ended{0};
  varu::testing::Event release;
  for (int i = 0; i < 3; ++i)
    set.spawn_blocking([&, i] {
      (void)release.wait();
      // Counted before the throw, so the panicking task adds to the total too: three blocking
      // tasks and one plain one make 4.
      ended.fetch_add(1);
      if (i == 1) throw std::logic_error("one");
    });
  set.spawn([&ended] { ended.fetch_add(1); });
  // Held back, the tasks outlast a short bound, which gives false.
  EXPECT_FALSE(set.join_all(Until::timeout(10ms)));
  release.signal();
  // The tasks refer to locals of this test, and destroying the set doesn't wait for them, so they
  // are joined here.
  EXPECT_TRUE(set.join_all(Until::timeout(timeouts::event())));
  (void)::testing::internal::GetCapturedStderr();
  set_panic_hook(previous);
  EXPECT_EQ(ended.load(), 4);
  EXPECT_TRUE(set.empty());
}

TEST(TaskSet, ReapFinishedLeavesOnlyTheRunningTasks) {
  Runtime rt(Runtime::Options{.workers = 2});
  TaskSet<void> set(rt);
  varu::testing::Event release;
  set.spawn_blocking([&release] { (void)release.wait(); });
  set.spawn([] {});
  // The quick task's end reaches the set once it has run.
  const auto limit = deadline_after(timeouts::event());
  // size() also counts finished tasks until they are reaped, so it drops from 2 to 1 only when the
  // quick task is collected.
  while (set.size() > 1 && Clock::now() < limit) {
    set.reap_finished();
    std::this_thread::yield();
  }
  EXPECT_EQ(set.size(), 1u);
  // Must come before join_all, which would otherwise wait out its bound on the held task and give
  // false.
  release.signal();
  EXPECT_TRUE(set.join_all(Until::timeout(timeouts::event())));
}

}  // namespace
}  // namespace varu::core::async
