/*
 * Checks that the runs cover every index exactly once, and that an exception reaches the caller
 * only after the other runs have ended.
 */
#include "core/async/chunks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace varu::core::async {
namespace {

TEST(ForEachChunk, EveryIndexRunsOnceWhateverTheSplit) {
  struct Case {
    std::size_t count, chunk;
  };
  // A count of 0 never calls the function, and 3 or 4 by 4 is one direct call. 1001 by 64 makes 16
  // runs, the last being [960, 1001), and a chunk of 0 counts as 1.
  for (const Case c : {Case{0, 4}, Case{3, 4}, Case{4, 4}, Case{1001, 64}, Case{10, 0}, Case{100000, 7}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " by " << c.chunk);
    std::vector<std::atomic<int>> hits(c.count);
    for_each_chunk(c.count, c.chunk, [&](std::size_t from, std::size_t to) {
      ASSERT_LT(from, to);
      ASSERT_LE(to, c.count);
      for (std::size_t i = from; i < to; ++i) ++hits[i];
    });
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i], 1) << i;
  }
}

TEST(ForEachChunk, RunsSpreadOverThreadsAndAllEndBeforeAnErrorIsPassedOn) {
  std::atomic<int> ended{0};
  std::mutex mutex;
  std::condition_variable joined;
  std::set<std::thread::id> threads;
  EXPECT_THROW(for_each_chunk(8, 1,
                              [&](std::size_t from, std::size_t) {
                                {
                                  // No run goes on before a second thread takes runs too.
                                  std::unique_lock lock(mutex);
                                  threads.insert(std::this_thread::get_id());
                                  joined.notify_all();
                                  // The limit keeps a run from blocking forever when no helper
                                  // comes; the thread count at the end then fails.
                                  joined.wait_for(lock, std::chrono::seconds(10), [&] { return threads.size() > 1; });
                                }
                                // Slow runs: an error passed on early would find some still running.
                                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                // Thrown before the increment, so 7 of the 8 runs are counted.
                                if (from == 3) throw std::runtime_error("one run failed");
                                ++ended;
                              }),
               std::runtime_error);
  EXPECT_EQ(ended, 7);
  // Read without the mutex, since every run has ended by now.
  EXPECT_GT(threads.size(), 1u);
}

}  // namespace
}  // namespace varu::core::async
