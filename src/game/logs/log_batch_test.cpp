/*
 * Fills one batch through the initializer list, `push_within` and `push_back`, overwrites the
 * source strings, then moves the batch and compares each row. The rows are read both through the
 * iterators and by index.
 */
#include "game/logs/log_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace varu::game::logs {
namespace {

// Rows copied in and rows pointing into a copied line read back as they
// were given, in order, after the sources are gone and the batch has moved.
TEST(LogBatch, RowsReadBackAsGivenWhateverTheirSource) {
  LogBatch batch{{"first", std::nullopt, 1, LogLevel::None}, {"", "main", 2, LogLevel::Info}};
  {
    // The thread's 13 characters start at 12, after "[12:00:00] [", and the message starts at 33,
    // after "]: ".
    std::string line = "[12:00:00] [Render thread/WARN]: Missing texture";
    const std::string_view text(line);
    batch.push_within(text, {text.substr(33), text.substr(12, 13), 3, LogLevel::Warn});
    batch.push_within(text, {text, std::nullopt, 4, LogLevel::None});
    // Empty views at both ends of the source are still within it, and the empty thread must read
    // back as "" and not as absent.
    batch.push_within(text, {text.substr(text.size()), text.substr(0, 0), 5, LogLevel::Debug});
    std::string changed = "x <token> y";
    batch.push_back({changed, std::string_view(line).substr(12, 13), 6, LogLevel::Error});
    line.assign(line.size(), '#');
    changed.assign(changed.size(), '#');
  }
  const LogBatch moved = std::move(batch);
  const std::vector<LogLineView> want = {
      {"first", std::nullopt, 1, LogLevel::None},
      {"", "main", 2, LogLevel::Info},
      {"Missing texture", "Render thread", 3, LogLevel::Warn},
      {"[12:00:00] [Render thread/WARN]: Missing texture", std::nullopt, 4, LogLevel::None},
      {"", "", 5, LogLevel::Debug},
      {"x <token> y", "Render thread", 6, LogLevel::Error},
  };
  ASSERT_EQ(moved.size(), want.size());
  std::vector<LogLineView> got(moved.begin(), moved.end());
  EXPECT_EQ(got, want);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(moved[i], want[i]) << i;
  EXPECT_TRUE(LogBatch{}.empty());
}

}  // namespace
}  // namespace varu::game::logs
