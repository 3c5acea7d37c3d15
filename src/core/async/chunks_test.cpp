#include "core/async/chunks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace varu::core::async {
namespace {

TEST(ForEachChunk, EveryIndexRunsOnceWhateverTheSplit) {
  struct Case {
    std::size_t count, chunk;
  };
  for (const Case c : {Case{0, 4}, Case{3, 4}, Case{4, 4}, Case{1001, 64}, Case{10, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " by " << c.chunk);
    std::vector<std::atomic<int>> hits(c.count);
    for_each_chunk(c.count, c.chunk, [&](std::size_t from, std::size_t to) {
      ASSERT_LT(from, to);
      ASSERT_LE(to, c.count);
      for (std::size_t i = from; i < to; ++i) ++hits[i];
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(hits[i], 1) << i;
  }
}

TEST(ForEachChunk, RunsSpreadOverThreadsAndAllEndBeforeAnErrorIsPassedOn) {
  std::atomic<int> ended{0};
  std::vector<std::thread::id> ids(8);
  EXPECT_THROW(for_each_chunk(8, 1,
                              [&](std::size_t from, std::size_t) {
                                ids[from] = std::this_thread::get_id();
                                if (from == 0) throw std::runtime_error("first run failed");
                                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                ++ended;
                              }),
               std::runtime_error);
  EXPECT_EQ(ended, 7);
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_NE(ids[i], ids[0]);
}

}  // namespace
}  // namespace varu::core::async
