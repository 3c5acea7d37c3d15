/*
 * Checks the queued locks from several threads: arrival order, giving up a turn by timeout or
 * cancel, guard lifetime, and exclusion under load. The ordered tests start one thread at a time
 * and wait until its request is queued before going on, so the queue's content is known when the
 * lock is released. The load tests leave the order open and look for overlap with atomic counters
 * kept inside the locked section.
 */
#include "core/async/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/async/waiting_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::core::async {
namespace {

namespace timeouts = varu::testing::timeouts;

using namespace std::chrono_literals;

using testing::await_waiting;

TEST(Mutex, GuardsItsValueAndServesInArrivalOrder) {
  Mutex<std::vector<int>> m;
  auto held = m.lock(Until::timeout(timeouts::event()));
  ASSERT_TRUE(held);
  EXPECT_FALSE(m.try_lock());
  EXPECT_EQ(m.lock(Until::timeout(10ms)).error(), WaitError::TimedOut);

  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&m, i] {
      auto g = m.lock(Until::timeout(timeouts::event()));
      ASSERT_TRUE(g);
      (*g)->push_back(i);
    });
    // Without this wait the threads could queue in any order, and the expected 0 to 7 would not be
    // certain.
    await_waiting(m, i + 1);  // arrival order is the spawn order
  }
  held->unlock();
  for (auto& t : threads) t.join();
  auto g = m.try_lock();
  ASSERT_TRUE(g);
  EXPECT_EQ(**g, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Mutex, CancelledWaiterGivesUpItsTurn) {
  Mutex<int> m(0);
  auto held = m.try_lock();
  CancelToken t;
  std::thread quitter([&] { EXPECT_EQ(m.lock(t).error(), WaitError::Cancelled); });
  await_waiting(m, 1);
  std::thread next([&] {
    auto g = m.lock(Until::timeout(timeouts::event()));
    ASSERT_TRUE(g);
    **g = 2;
  });
  // Both requests are queued now, the one to be cancelled in front, so `next` can get the lock
  // only if the cancelled request leaves the queue.
  await_waiting(m, 2);
  t.cancel();
  quitter.join();
  held.reset();
  next.join();
  EXPECT_EQ(**m.try_lock(), 2);
}

TEST(Mutex, GuardOutlivesTheMutex) {
  std::optional<MutexGuard<std::string>> g;
  {
    Mutex<std::string> m("kept");
    // The guard shares ownership of the value and its queue, so both survive the end of this block
    // and the later `unlock` still has a queue to give its permit back to.
    g = m.try_lock();
  }
  ASSERT_TRUE(g);
  EXPECT_EQ(**g, "kept");
  g->unlock();
}

TEST(Mutex, IsLockedWhileAGuardHoldsIt) {
  Mutex<int> m(0);
  EXPECT_FALSE(m.is_locked());
  {
    auto g = m.try_lock();
    ASSERT_TRUE(g);
    EXPECT_TRUE(m.is_locked());
    // Both guards are destroyed at the end of the block; the lock must be held until then and free
    // afterwards.
    auto moved = std::move(*g);
    EXPECT_TRUE(m.is_locked()) << "a moved guard still holds it";
  }
  EXPECT_FALSE(m.is_locked());
}

TEST(RwLock, ReadersShareAndAWaitingWriterHoldsBackLaterReaders) {
  RwLock<std::vector<std::string>> l;
  auto r1 = l.try_read();
  auto r2 = l.read(Until::timeout(timeouts::event()));
  ASSERT_TRUE(r1 && r2);  // readers share
  EXPECT_FALSE(l.try_write());

  std::mutex m;
  std::vector<std::string> order;
  std::thread writer([&] {
    auto w = l.write(Until::timeout(timeouts::event()));
    ASSERT_TRUE(w);
    (*w)->push_back("w");
    // Locals are destroyed in reverse order, so `m` is released before `w`. The entry is thus
    // written while the write lock is still held, which puts "writer" ahead of the reader's line.
    std::lock_guard lock(m);
    order.push_back("writer");
  });
  await_waiting(l, 1);
  EXPECT_FALSE(l.try_read()) << "a reader passed the waiting writer";
  std::thread reader([&] {
    auto r = l.read(Until::timeout(timeouts::event()));
    ASSERT_TRUE(r);
    std::lock_guard lock(m);
    order.push_back("reader saw " + std::to_string((*r)->size()));
  });
  await_waiting(l, 2);
  // A writer needs all 2^30 permits. Two are out with the readers, so both must come back before
  // it can run.
  r1.reset();
  r2->unlock();
  writer.join();
  reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader saw 1"}));
}

TEST(RwLock, CancelledWriterLetsQueuedReadersIn) {
  RwLock<int> l(1);
  auto r = l.try_read();
  CancelToken t;
  std::thread writer([&] { EXPECT_EQ(l.write(t).error(), WaitError::Cancelled); });
  await_waiting(l, 1);
  std::thread reader([&] { EXPECT_TRUE(l.read(Until::timeout(timeouts::event()))); });
  await_waiting(l, 2);
  t.cancel();  // the reader behind the writer now joins the held read lock
  // `r` is still held while both threads are joined, so the reader must have got in beside it and
  // not after its release.
  writer.join();
  reader.join();
  r.reset();
  EXPECT_TRUE(l.try_write());
}

// Many threads, some with short timeouts: the lock stays exclusive, and a
// request that timed out neither holds the lock nor blocks the queue.
TEST(Mutex, ExclusiveUnderLoadWithTimeouts) {
  Mutex<long> m(0);
  std::atomic<int> inside{0};
  std::atomic<long> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) {
        // Threads 0, 4, 8 and 12 use the 50 microsecond limit; the other twelve wait long enough
        // that a timeout is not expected.
        auto limit = i % 4 == 0 ? Until::timeout(std::chrono::microseconds(50)) : Until::timeout(timeouts::event());
        auto g = m.lock(limit);
        if (!g) {
          EXPECT_EQ(g.error(), WaitError::TimedOut);
          continue;
        }
        EXPECT_EQ(++inside, 1);
        **g += 1;
        // The guard lives until the end of the iteration, so the count drops before another thread
        // can enter.
        --inside;
        ++taken;
      }
    });
  for (auto& t : threads) t.join();
  auto g = m.try_lock();
  ASSERT_TRUE(g);
  EXPECT_EQ(**g, taken.load());
  EXPECT_EQ(m.waiting(), 0u);
}

TEST(RwLock, WritersExcludeReadersUnderLoad) {
  RwLock<std::vector<int>> l;
  std::atomic<int> readers{0}, writers{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 100; ++k) {
        if (i % 3 == 0) {
          auto w = l.write(Until::timeout(timeouts::event()));
          ASSERT_TRUE(w);
          // Each side raises its own counter before it reads the other's, so when a reader and a
          // writer overlap at least one of them sees it.
          if (++writers != 1 || readers.load() != 0) overlap = true;
          (*w)->push_back(k);
          --writers;
        } else {
          auto r = l.read(Until::timeout(timeouts::event()));
          ASSERT_TRUE(r);
          ++readers;
          if (writers.load() != 0) overlap = true;
          (void)(*r)->size();
          --readers;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap.load());
  // Threads 0, 3, 6 and 9 write 100 times each, which gives 400 elements.
  EXPECT_EQ((*l.try_read())->size(), 400u);
}

}  // namespace
}  // namespace varu::core::async
