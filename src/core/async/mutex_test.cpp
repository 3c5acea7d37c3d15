#include "core/async/mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/async/test_waiting.h"

namespace varu::core::async {
namespace {

using namespace std::chrono_literals;

using test_support::await_waiting;

TEST(Mutex, GuardsItsValueAndServesInArrivalOrder) {
  Mutex<std::vector<int>> m;
  auto held = m.lock(Until::timeout(1s));
  ASSERT_TRUE(held);
  EXPECT_FALSE(m.try_lock());
  EXPECT_EQ(m.lock(Until::timeout(10ms)).error(), WaitError::TimedOut);

  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&m, i] {
      auto g = m.lock(Until::timeout(5s));
      ASSERT_TRUE(g);
      (*g)->push_back(i);
    });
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
    auto g = m.lock(Until::timeout(5s));
    ASSERT_TRUE(g);
    **g = 2;
  });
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
    g = m.try_lock();
  }
  ASSERT_TRUE(g);
  EXPECT_EQ(**g, "kept");
  g->unlock();
}

TEST(RwLock, ReadersShareAndAWaitingWriterHoldsBackLaterReaders) {
  RwLock<std::vector<std::string>> l;
  auto r1 = l.try_read();
  auto r2 = l.read(Until::timeout(1s));
  ASSERT_TRUE(r1 && r2);  // readers share
  EXPECT_FALSE(l.try_write());

  std::mutex m;
  std::vector<std::string> order;
  std::thread writer([&] {
    auto w = l.write(Until::timeout(5s));
    ASSERT_TRUE(w);
    (*w)->push_back("w");
    std::lock_guard lock(m);
    order.push_back("writer");
  });
  await_waiting(l, 1);
  EXPECT_FALSE(l.try_read()) << "a reader passed the waiting writer";
  std::thread reader([&] {
    auto r = l.read(Until::timeout(5s));
    ASSERT_TRUE(r);
    std::lock_guard lock(m);
    order.push_back("reader saw " + std::to_string((*r)->size()));
  });
  await_waiting(l, 2);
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
  std::thread reader([&] { EXPECT_TRUE(l.read(Until::timeout(5s))); });
  await_waiting(l, 2);
  t.cancel();  // the reader behind the writer now joins the held read lock
  writer.join();
  reader.join();
  r.reset();
  EXPECT_TRUE(l.try_write());
}

}  // namespace
}  // namespace varu::core::async
