#include "core/async/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/async/waiting_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::core::async {
namespace {

namespace timeouts = varu::testing::timeouts;

using namespace std::chrono_literals;

using testing::await_waiting;

TEST(Semaphore, PermitsAreOwnedAndGivenBack) {
  Semaphore s(2);
  auto a = s.try_acquire();
  auto b = s.acquire(Until::timeout(timeouts::event()));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(s.available(), 0u);
  EXPECT_FALSE(s.try_acquire());
  EXPECT_EQ(s.acquire(Until::timeout(10ms)).error(), WaitError::TimedOut);
  a->release();
  EXPECT_EQ(s.available(), 1u);
  {
    Permit moved = std::move(*b);
    EXPECT_EQ(s.available(), 1u);
  }
  EXPECT_EQ(s.available(), 2u);
  auto two = s.acquire_many(2, Until::timeout(timeouts::event()));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->count(), 2u);
  s.add_permits(3);
  EXPECT_EQ(s.available(), 3u);
}

TEST(Semaphore, PermitOutlivesTheSemaphoreHandle) {
  std::optional<Permit> p;
  {
    Semaphore s(1);
    p = s.try_acquire();
  }
  ASSERT_TRUE(p);
  p->release();  // must not touch freed memory
}

// Waiters are served in arrival order, and a big request at the head is not
// passed by a small one behind it. Each waiter keeps its permits until the
// end, so every grant comes from the permits added at that step.
TEST(Semaphore, ServesWaitersInArrivalOrder) {
  Semaphore s(0);
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> threads;
  CancelToken end;
  const std::size_t wants[] = {2, 1, 1, 3, 1};
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      auto p = s.acquire_many(wants[i], Until::timeout(timeouts::event()));
      ASSERT_TRUE(p);
      {
        std::lock_guard lock(m);
        order.push_back(i);
      }
      (void)sleep_for(5s, end);
    });
    await_waiting(s, i + 1);
  }
  auto served = [&](std::size_t n) {
    auto limit = deadline_after(timeouts::event());
    while (s.waiting() != 5 - n && Clock::now() < limit) std::this_thread::yield();
    std::lock_guard lock(m);
    return order.size() <= n && s.waiting() == 5 - n;
  };
  // (permits added, waiters served so far)
  const std::pair<std::size_t, std::size_t> steps[] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 3}, {1, 4}, {1, 5}};
  for (auto [add, n] : steps) {
    s.add_permits(add);
    EXPECT_TRUE(served(n)) << "after adding up to " << n << " served";
    if (n < 5) {
      EXPECT_FALSE(s.try_acquire()) << "try_acquire jumped the queue";
    }
  }
  end.cancel();
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.available(), 8u);
}

// Cancelling the head waiter lets the ones behind it be served.
TEST(Semaphore, CancelledHeadLeavesTheQueue) {
  Semaphore s(1);
  auto held = s.try_acquire();
  CancelToken head_token;
  std::thread head([&] { EXPECT_EQ(s.acquire_many(2, head_token).error(), WaitError::Cancelled); });
  await_waiting(s, 1);
  std::atomic<bool> second_got{false};
  std::thread second([&] {
    auto p = s.acquire(Until::timeout(timeouts::event()));
    EXPECT_TRUE(p);
    second_got = true;
  });
  await_waiting(s, 2);
  held.reset();  // 1 free: the head wants 2, so the second still waits
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(second_got);
  head_token.cancel();
  head.join();
  second.join();
  EXPECT_TRUE(second_got);
}

// A cancel racing a grant: either the waiter gets the permit or it is
// cancelled, and no permit is ever lost.
TEST(Semaphore, CancelRacingReleaseLosesNoPermit) {
  for (int round = 0; round < 200; ++round) {
    Semaphore s(0);
    CancelToken t;
    std::atomic<bool> got{false};
    std::thread waiter([&] {
      auto p = s.acquire(t);
      got = p.has_value();
    });
    await_waiting(s, 1);
    std::thread canceller([&] { t.cancel(); });
    s.add_permits(1);
    canceller.join();
    waiter.join();
    // A permit taken by the waiter was released when it went out of scope.
    ASSERT_EQ(s.available(), 1u) << "round " << round << " got " << got;
  }
}

TEST(Semaphore, CloseWakesWaitersAndRefusesLaterAcquires) {
  Semaphore s(0);
  std::vector<std::thread> threads;
  std::atomic<int> closed{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (s.acquire(Until::timeout(timeouts::event())).error() == WaitError::Closed) ++closed;
    });
  await_waiting(s, 4);
  s.close();
  for (auto& t : threads) t.join();
  EXPECT_EQ(closed, 4);
  EXPECT_EQ(s.acquire(Until::timeout(timeouts::event())).error(), WaitError::Closed);
  EXPECT_FALSE(s.try_acquire());
}

// Many threads through a limit of 3: never more than 3 inside at once.
TEST(Semaphore, BoundsConcurrencyUnderLoad) {
  Semaphore s(3);
  std::atomic<int> inside{0}, peak{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        auto p = s.acquire(Until::timeout(timeouts::event()));
        ASSERT_TRUE(p);
        int now = ++inside;
        int old = peak.load();
        while (now > old && !peak.compare_exchange_weak(old, now)) {
        }
        std::this_thread::yield();
        --inside;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_LE(peak.load(), 3);
  EXPECT_EQ(s.available(), 3u);
}

}  // namespace
}  // namespace varu::core::async
