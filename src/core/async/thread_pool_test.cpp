#include "core/async/thread_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/timeouts.h"

namespace varu::core::async {
namespace {

using namespace std::chrono_literals;
using varu::testing::Event;
using varu::testing::eventually;

// A pool of `n` threads that never end on their own.
ThreadPool::Options fixed(std::size_t n) {
  return {.name = "pool-test", .keep = n, .parallelism = n, .max = n, .idle_timeout = std::chrono::hours(1)};
}

bool idle_count_is(const ThreadPool& pool, std::size_t n) {
  return eventually([&] { return pool.counts().idle == n; });
}

// A job that holds its worker until released, and tells which worker ran it.
struct HeldJob {
  Event started, release;
  std::thread::id ran_on;

  ThreadPool::Job job() {
    return [this] {
      ran_on = std::this_thread::get_id();
      started.signal();
      (void)release.wait(varu::testing::timeouts::event());
    };
  }
};

TEST(ThreadPool, AJobGoesToTheWorkerThatBecameIdleLast) {
  ThreadPool pool(fixed(3), nullptr);
  // Three workers, made idle one after the other: first, second, third.
  std::array<HeldJob, 3> warm;
  for (auto& w : warm) pool.submit(w.job());
  for (auto& w : warm) ASSERT_TRUE(w.started.wait());
  ASSERT_EQ(pool.counts().threads, 3u);
  for (std::size_t i = 0; i < warm.size(); ++i) {
    warm[i].release.signal();
    ASSERT_TRUE(idle_count_is(pool, i + 1));
  }

  // One job at a time keeps landing on the last one, which goes back on top.
  for (int round = 0; round < 5; ++round) {
    HeldJob one;
    one.release.signal();
    pool.submit(one.job());
    ASSERT_TRUE(one.started.wait());
    ASSERT_TRUE(idle_count_is(pool, 3));
    EXPECT_EQ(one.ran_on, warm[2].ran_on) << "round " << round;
  }

  // Held jobs take the workers newest first.
  std::array<HeldJob, 3> held;
  for (auto& h : held) {
    pool.submit(h.job());
    ASSERT_TRUE(h.started.wait());
  }
  EXPECT_EQ(held[0].ran_on, warm[2].ran_on);
  EXPECT_EQ(held[1].ran_on, warm[1].ran_on);
  EXPECT_EQ(held[2].ran_on, warm[0].ran_on);
  for (auto& h : held) h.release.signal();
  ASSERT_TRUE(idle_count_is(pool, 3));
}

TEST(ThreadPool, EveryJobRunsWhenSubmittersAndWorkersRace) {
  constexpr std::size_t kWorkers = 4, kSubmitters = 4, kJobs = 2000, kRounds = 5;
  ThreadPool pool(fixed(kWorkers), nullptr);
  std::atomic<std::size_t> ran{0};
  Event all_ran;
  const std::size_t total = kSubmitters * kJobs * 2;  // each job queues one more from its worker
  for (std::size_t round = 0; round < kRounds; ++round) {
    ran = 0;
    auto count = [&] {
      if (ran.fetch_add(1) + 1 == total) all_ran.signal();
    };
    std::vector<std::thread> submitters;
    for (std::size_t s = 0; s < kSubmitters; ++s) {
      submitters.emplace_back([&] {
        for (std::size_t j = 0; j < kJobs; ++j) pool.submit([&] {
          pool.submit(count);
          count();
        });
      });
    }
    for (auto& t : submitters) t.join();
    ASSERT_TRUE(all_ran.wait_count(round + 1)) << "round " << round << ": " << ran.load() << " of " << total;
    // Every worker idle again, so that the next round wakes sleeping ones.
    ASSERT_TRUE(idle_count_is(pool, kWorkers));
    EXPECT_EQ(pool.counts().queued, 0u);
  }
}

TEST(ThreadPool, IdleThreadsBeyondTheKeptOnesEnd) {
  ThreadPool pool({.name = "pool-test", .keep = 0, .parallelism = 3, .max = 3, .idle_timeout = 1ms}, nullptr);
  std::array<HeldJob, 3> held;
  for (auto& h : held) pool.submit(h.job());
  for (auto& h : held) ASSERT_TRUE(h.started.wait());
  for (auto& h : held) h.release.signal();
  EXPECT_TRUE(eventually([&] { return pool.counts().threads == 0; }));
  // A job after that starts a thread again.
  Event ran;
  pool.submit([&] { ran.signal(); });
  EXPECT_TRUE(ran.wait());
}

TEST(ThreadPool, ShutdownWakesSleepingWorkersAndDropsWhatIsQueued) {
  ThreadPool pool(fixed(2), nullptr);
  std::array<HeldJob, 2> warm;
  for (auto& w : warm) pool.submit(w.job());
  for (auto& w : warm) ASSERT_TRUE(w.started.wait());
  for (auto& w : warm) w.release.signal();
  ASSERT_TRUE(idle_count_is(pool, 2));
  pool.shutdown();
  EXPECT_EQ(pool.counts().threads, 0u);
  bool ran = false;
  pool.submit([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(pool.counts().queued, 0u);
}

TEST(ThreadPool, AWorkerInItsSpellTakesTheNextJob) {
  // A spell longer than the test: the worker is still looking when the
  // second job comes.
  auto options = fixed(2);
  options.idle_spin = std::chrono::duration_cast<std::chrono::microseconds>(varu::testing::timeouts::event());
  ThreadPool pool(options, nullptr);
  HeldJob first;
  first.release.signal();
  pool.submit(first.job());
  ASSERT_TRUE(first.started.wait());
  ASSERT_TRUE(eventually([&] { return pool.counts().spinning == 1; }));
  EXPECT_EQ(pool.counts().idle, 1u);

  HeldJob second;
  second.release.signal();
  pool.submit(second.job());
  ASSERT_TRUE(second.started.wait());
  EXPECT_EQ(second.ran_on, first.ran_on);
  // The looking worker counted as idle: no second thread was started.
  EXPECT_EQ(pool.counts().threads, 1u);
  // The stop ends a spell at once.
  pool.shutdown();
  EXPECT_EQ(pool.counts().threads, 0u);
}

TEST(ThreadPool, AWorkerSleepsWhenItsSpellEndsWithoutWork) {
  auto options = fixed(1);
  options.idle_spin = std::chrono::microseconds(200);
  ThreadPool pool(options, nullptr);
  for (int round = 0; round < 3; ++round) {
    Event ran;
    pool.submit([&] { ran.signal(); });
    ASSERT_TRUE(ran.wait());
    EXPECT_TRUE(eventually([&] {
      const auto c = pool.counts();
      return c.idle == 1 && c.spinning == 0;
    })) << "round " << round;
  }
  // Without a spell, a worker sleeps at once.
  options.idle_spin = std::chrono::microseconds(0);
  ThreadPool sleeper(options, nullptr);
  Event ran;
  sleeper.submit([&] { ran.signal(); });
  ASSERT_TRUE(ran.wait());
  EXPECT_TRUE(idle_count_is(sleeper, 1));
  EXPECT_EQ(sleeper.counts().spinning, 0u);
}

}  // namespace
}  // namespace varu::core::async
