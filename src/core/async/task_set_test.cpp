#include "core/async/task_set.h"
#include "tests/support/timeouts.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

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
  TaskSet<bool> set(rt);
  set.spawn_blocking([&] { return ThreadPool::current() == &rt.blocking_pool(); });
  set.spawn([&] { return ThreadPool::current() == &rt.workers(); });
  EXPECT_EQ(set.reap(Until::timeout(timeouts::event())).value(), true);
  EXPECT_EQ(set.reap(Until::timeout(timeouts::event())).value(), true);
}

TEST(TaskSet, TryReapCollectsWithoutBlockingAndReportsPanics) {
  Runtime rt(Runtime::Options{.workers = 4});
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
  EXPECT_EQ(got.size(), 19u);
  EXPECT_EQ(got.count(7), 0u);
  EXPECT_EQ(abandoned, 1);
}

TEST(TaskSet, CancelAllReachesTasksThatWatchTheSetToken) {
  Runtime rt(Runtime::Options{.workers = 2});
  TaskSet<bool> set(rt);
  for (int i = 0; i < 5; ++i)
    set.spawn([t = set.token()] { return sleep_for(10s, t).has_value(); });
  set.cancel_all();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(set.reap(Until::timeout(timeouts::event())).value(), false);
}

}  // namespace
}  // namespace varu::core::async
