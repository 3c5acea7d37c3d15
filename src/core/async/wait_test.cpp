#include "core/async/wait.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace varu::core::async {
namespace {

using namespace std::chrono_literals;

TEST(Wait, SleepEndsAtTheDeadlineOrAtTheCancel) {
  auto start = Clock::now();
  EXPECT_TRUE(sleep_for(10ms));
  EXPECT_GE(Clock::now() - start, 10ms);

  CancelToken t;
  std::thread c([&] {
    std::this_thread::sleep_for(5ms);
    t.cancel();
  });
  start = Clock::now();
  EXPECT_EQ(sleep_for(10s, t).error(), WaitError::Cancelled);
  EXPECT_LT(Clock::now() - start, 5s);
  c.join();
  // An already cancelled token stops the wait before it starts.
  EXPECT_EQ(sleep_for(10s, t).error(), WaitError::Cancelled);
}

TEST(Wait, CancellingAParentWakesAWaitOnItsChild) {
  CancelToken parent;
  CancelToken child = parent.child().child();
  std::thread c([&] {
    std::this_thread::sleep_for(2ms);
    parent.cancel();
  });
  auto start = Clock::now();
  EXPECT_EQ(sleep_for(10s, child).error(), WaitError::Cancelled);
  EXPECT_LT(Clock::now() - start, 5s);
  c.join();
}

TEST(Wait, WaitFirstNamesTheEventThatFired) {
  std::vector<CancelToken> events(3);
  EXPECT_EQ(wait_first(events, Until::timeout(5ms)).error(), WaitError::TimedOut);
  std::thread c([&] {
    std::this_thread::sleep_for(2ms);
    events[2].cancel();
  });
  EXPECT_EQ(wait_first(events, Until::timeout(5s)).value(), 2u);
  c.join();
  events[0].cancel();
  EXPECT_EQ(wait_first(events, Until::timeout(5s)).value(), 0u);  // lowest index when several

  std::vector<CancelToken> quiet(2);
  CancelToken stop;
  stop.cancel();
  EXPECT_EQ(wait_first(quiet, stop).error(), WaitError::Cancelled);
}

}  // namespace
}  // namespace varu::core::async
