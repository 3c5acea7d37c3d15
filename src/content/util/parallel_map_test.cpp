/*
 * Runs parallel_map over lists of 0 to 200 numbers and checks the result order, the number of
 * threads used and how many operations overlap. The operation records its thread and a running
 * count while it sleeps, and the totals are compared with parallel_workers once the call has
 * returned.
 */
#include "content/util/parallel_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/async/run_blocking.h"
#include "core/sys.h"

namespace varu::content {
namespace {

TEST(ParallelMap, ResultsInInputOrderOnBoundedWorkers) {
  // 0 and 1 items take the in-order branch; 20 and 200 exceed the cap of 8, so helpers join when
  // there are processors for them.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{20}, std::size_t{200}}) {
    std::vector<int> items(n);
    for (std::size_t i = 0; i < n; ++i) items[i] = static_cast<int>(i);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> inside{0}, most{0};
    auto out = core::async::run_blocking([&]() -> core::Result<std::vector<int>> {
      return parallel_map(items, [&](const int& v) {
        const int now = ++inside;
        most = std::max(most.load(), now);
        {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        }
        // Later items finish first, so any order slip would show.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * ((static_cast<int>(n) - v) % 7)));
        --inside;
        return v * 3;
      });
    });
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ((*out)[i], static_cast<int>(i) * 3);
    EXPECT_LE(threads.size(), parallel_workers(n));
    EXPECT_LE(most.load(), static_cast<int>(kParallelWorkers));
    if (n <= 1) {
      EXPECT_LE(threads.size(), 1u);
    }
  }
  EXPECT_EQ(parallel_workers(0), 1u);
  EXPECT_EQ(parallel_workers(1), 1u);
  EXPECT_EQ(parallel_workers(100), std::min<std::size_t>(core::cpu_count(), 8));
  EXPECT_EQ(parallel_workers(100, 2), std::min<std::size_t>(core::cpu_count(), 2));
}

TEST(ParallelMap, OneWorkerRunsOnTheCaller) {
  const std::vector<int> items{1, 2, 3};
  const auto caller = std::this_thread::get_id();
  // Filled without a lock: a bound of 1 keeps the operation on the calling thread, one item after
  // another.
  std::vector<std::thread::id> seen;
  auto out = parallel_map(items, [&](const int& v) {
    seen.push_back(std::this_thread::get_id());
    return v;
  }, 1);
  EXPECT_EQ(out, items);
  for (auto id : seen) EXPECT_EQ(id, caller);
}

}  // namespace
}  // namespace varu::content
