/*
 * Checks what ends a blocking wait: the deadline, a cancel, or one of several events. Where a
 * wake-up is tested, the wait runs as a task on a one-worker runtime; the test first waits until
 * that worker counts as blocked, then cancels a token and joins with a time limit.
 */
#include "core/async/wait.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/async/waiting_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::core::async {
namespace {

namespace timeouts = varu::testing::timeouts;

using namespace std::chrono_literals;

TEST(Wait, SleepEndsAtTheDeadlineOrAtTheCancel) {
  auto start = Clock::now();
  EXPECT_TRUE(sleep_for(10ms));
  EXPECT_GE(Clock::now() - start, 10ms);

  // A cancel that comes while the sleep waits ends it (on a clock that
  // stands still, nothing else can).
  Runtime rt(Runtime::Options{.workers = 1, .clock = std::make_shared<ManualClock>()});
  CancelToken t;
  auto sleeper = rt.spawn([t] { return sleep_for(10s, t); });
  // Without this the cancel could come before the sleep starts, and the test would only cover a
  // token that was cancelled beforehand.
  testing::await_blocked(rt.workers(), 1);
  t.cancel();
  auto woken = sleeper.join(Until::timeout(varu::testing::timeouts::event()));
  // Two layers: the outer one tells whether the task ended within the join's limit, the inner one
  // is what `sleep_for` returned.
  ASSERT_TRUE(woken);
  ASSERT_FALSE(woken->has_value());
  EXPECT_EQ(woken->error(), WaitError::Cancelled);
  // An already cancelled token stops the wait before it starts.
  EXPECT_EQ(sleep_for(10s, t).error(), WaitError::Cancelled);
}

TEST(Wait, CancellingAParentWakesAWaitOnItsChild) {
  Runtime rt(Runtime::Options{.workers = 1, .clock = std::make_shared<ManualClock>()});
  CancelToken parent;
  // The middle token is a temporary, gone after this line; the cancel still has to get through it
  // to the grandchild.
  CancelToken child = parent.child().child();
  auto sleeper = rt.spawn([child] { return sleep_for(10s, child); });
  testing::await_blocked(rt.workers(), 1);
  parent.cancel();
  auto woken = sleeper.join(Until::timeout(varu::testing::timeouts::event()));
  ASSERT_TRUE(woken);
  ASSERT_FALSE(woken->has_value());
  EXPECT_EQ(woken->error(), WaitError::Cancelled);
}

TEST(Wait, WaitFirstNamesTheEventThatFired) {
  Runtime rt(Runtime::Options{.workers = 1});
  std::vector<CancelToken> events(3);
  EXPECT_EQ(wait_first(events, Until::timeout(5ms)).error(), WaitError::TimedOut);
  auto waiter = rt.spawn([events] { return wait_first(events, Until::timeout(timeouts::event())); });
  testing::await_blocked(rt.workers(), 1);
  events[2].cancel();
  auto first = waiter.join(Until::timeout(timeouts::event()));
  ASSERT_TRUE(first);
  // 99 is no event's index, so a wait that failed shows up as a plain mismatch.
  EXPECT_EQ(first->value_or(99), 2u);
  events[0].cancel();
  EXPECT_EQ(wait_first(events, Until::timeout(timeouts::event())).value(), 0u);  // lowest index when several

  std::vector<CancelToken> quiet(2);
  CancelToken stop;
  stop.cancel();
  // No time limit here: the quiet events never fire, so only `stop` can end the wait.
  EXPECT_EQ(wait_first(quiet, stop).error(), WaitError::Cancelled);
}

}  // namespace
}  // namespace varu::core::async
