/*
 * Checks that a notification reaches each waiting thread and is not lost when it comes before the
 * wait or races a cancel. The threads read the generation first and then report ready, so the
 * notification that follows is newer than what they saw, whether or not they have blocked yet.
 */
#include "core/async/notifier.h"
#include "tests/support/timeouts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace varu::core::async {
namespace {

namespace timeouts = varu::testing::timeouts;

using namespace std::chrono_literals;

TEST(Notifier, OneNotificationWakesEveryWaiter) {
  Notifier n;
  constexpr int waiters = 16;
  std::atomic<int> ready{0}, woke{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < waiters; ++i)
    threads.emplace_back([&] {
      auto seen = n.generation();
      ++ready;
      // A timeout leaves `woke` unchanged, so a missed thread shows up in the final count.
      if (n.wait_after(seen, Until::timeout(timeouts::event()))) ++woke;
    });
  while (ready.load() < waiters) std::this_thread::yield();
  n.notify_all();
  for (auto& t : threads) t.join();
  EXPECT_EQ(woke.load(), waiters);
}

TEST(Notifier, WaitAfterSeesANotificationThatCameInBetween) {
  Notifier n;
  auto seen = n.generation();
  n.notify_all();  // before the wait starts: not lost
  EXPECT_TRUE(n.wait_after(seen, Until::timeout(timeouts::event())));
  // A plain wait waits for the next one.
  EXPECT_EQ(n.wait(Until::timeout(10ms)).error(), WaitError::TimedOut);
  CancelToken t;
  std::thread c([&] { t.cancel(); });
  // The cancel may land before or during this wait; either way the answer is Cancelled, well ahead
  // of the 5 s limit.
  EXPECT_EQ(n.wait(Until(t, 5s)).error(), WaitError::Cancelled);
  c.join();
}

// A cancel racing a notification: each waiter ends one way or the other,
// none is left waiting.
TEST(Notifier, CancelRacingNotifyLeavesNoWaiterBehind) {
  for (int round = 0; round < 50; ++round) {
    Notifier n;
    CancelToken t;
    std::atomic<int> ended{0}, ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
      threads.emplace_back([&, i] {
        auto seen = n.generation();
        ++ready;
        // Threads 1, 3 and 5 can end by cancel or notification. Threads 0, 2 and 4 do not take the
        // token, so the notification alone must end them.
        auto r = i % 2 ? n.wait_after(seen, Until(t, 5s)) : n.wait_after(seen, Until::timeout(timeouts::event()));
        if (r || r.error() == WaitError::Cancelled) ++ended;
      });
    while (ready.load() < 6) std::this_thread::yield();
    std::thread c([&] { t.cancel(); });
    n.notify_all();
    c.join();
    for (auto& th : threads) th.join();
    EXPECT_EQ(ended.load(), 6) << "round " << round;
  }
}

}  // namespace
}  // namespace varu::core::async
