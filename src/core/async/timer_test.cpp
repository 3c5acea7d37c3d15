#include "core/async/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/async/runtime.h"
#include "tests/support/timeouts.h"

namespace varu::core::async {
namespace {

namespace timeouts = varu::testing::timeouts;

using namespace std::chrono_literals;

TEST(Timer, RepeatsUntilTheCallbackSaysStop) {
  Runtime rt(Runtime::Options{.workers = 2});
  std::atomic<int> beats{0};
  CancelToken done;
  auto start = Clock::now();
  auto t = rt.repeat(5ms, [&] {
    if (++beats == 5) {
      done.cancel();
      return false;
    }
    return true;
  });
  (void)sleep_for(timeouts::event(), done);
  EXPECT_TRUE(done.is_cancelled());
  EXPECT_GE(Clock::now() - start, 25ms);  // five beats of 5 ms
  // The timer ends once the fifth callback has returned.
  EXPECT_TRUE(varu::testing::eventually([&] { return !(t.active()); }));
  EXPECT_FALSE(t.active());
  std::this_thread::sleep_for(20ms);  // four periods in which no beat may come
  EXPECT_EQ(beats.load(), 5);
}

TEST(Timer, CancelStopsAndOneShotRunsOnce) {
  Runtime rt(Runtime::Options{.workers = 2});
  std::atomic<int> repeated{0}, once{0};
  auto rep = rt.repeat(2ms, [&] {
    ++repeated;
    return true;
  });
  CancelToken fired;
  rt.after(5ms, [&] {
    ++once;
    fired.cancel();
  });
  (void)sleep_for(timeouts::event(), fired);
  rep.cancel();
  int at_cancel = repeated.load();
  std::this_thread::sleep_for(20ms);  // ten periods in which no beat and no second shot may come
  EXPECT_EQ(once.load(), 1);
  EXPECT_LE(repeated.load(), at_cancel + 1);  // a beat already running may finish
  EXPECT_FALSE(rep.active());
}

// Callbacks run on the worker pool, so a slow one does not delay others.
TEST(Timer, SlowCallbackDoesNotHoldUpOtherTimers) {
  Runtime rt(Runtime::Options{.workers = 2});
  CancelToken release, quick_ran;
  rt.after(1ms, [&] { (void)sleep_for(timeouts::event(), release); });
  rt.after(10ms, [&] { quick_ran.cancel(); });
  EXPECT_FALSE(sleep_for(timeouts::event(), quick_ran).has_value());
  release.cancel();
}

TEST(Timer, PanickingCallbackStopsItsTimer) {
  Runtime rt(Runtime::Options{.workers = 2});
  auto previous = set_panic_hook([](const PanicReport&) {});
  ::testing::internal::CaptureStderr();
  std::atomic<int> calls{0};
  auto t = rt.repeat(2ms, [&]() -> bool {
    ++calls;
    throw std::runtime_error("tick");
  });
  EXPECT_TRUE(varu::testing::eventually([&] { return !(t.active()); }));
  std::this_thread::sleep_for(10ms);  // five periods in which no call may come
  (void)::testing::internal::GetCapturedStderr();
  set_panic_hook(previous);
  EXPECT_FALSE(t.active());
  EXPECT_EQ(calls.load(), 1);
}

TEST(Interval, SkipsMissedBeats) {
  auto start = Clock::now();
  Interval iv(start + 5ms, 5ms);
  ASSERT_TRUE(iv.tick());
  EXPECT_GE(Clock::now() - start, 5ms);
  std::this_thread::sleep_for(23ms);  // four beats missed
  auto before = Clock::now();
  ASSERT_TRUE(iv.tick());  // the overdue beat fires at once
  // The next beat is the first one of the grid still ahead.
  EXPECT_GT(iv.next(), before);
  EXPECT_LE(iv.next(), Clock::now() + 5ms);
  EXPECT_EQ((iv.next() - (start + 5ms)) % 5ms, Clock::duration::zero());
  CancelToken t;
  t.cancel();
  EXPECT_EQ(iv.tick(t).error(), WaitError::Cancelled);
}

}  // namespace
}  // namespace varu::core::async
