#include "dev/process/output_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varu::dev {
namespace {

// Batches appended one after another hold the same lines as each line
// pushed on its own, through every growth of the text (batches small and
// large, empty lines and empty batches among them).
TEST(OutputLines, BatchesHoldEveryLineAsPushedOneByOne) {
  const std::string wide(200, 'w');
  const std::vector<std::vector<std::string_view>> batches = {
      {},
      {"a"},
      {"", "", ""},
      {"first", "", "third"},
      std::vector<std::string_view>(3000, wide),
      {"after the large one"},
      {},
      std::vector<std::string_view>(50000, "x"),
  };
  OutputLines batched;
  OutputLines pushed;
  for (int round = 0; round < 3; ++round) {
    for (const auto& batch : batches) {
      batched.append_valid(batch);
      for (const auto line : batch) pushed.push(line);
      ASSERT_EQ(batched.size(), pushed.size());
      ASSERT_EQ(batched.text().size(), pushed.text().size());
    }
  }
  EXPECT_EQ(batched, pushed);
  EXPECT_EQ(batched[0], "a");
  EXPECT_EQ(batched[batched.size() - 1], "x");
  EXPECT_EQ(batched[4], "first");
  EXPECT_EQ(batched[5], "");
}

TEST(OutputLines, OnlyLinesAppendedAsValidAreKnownValid) {
  const std::vector<std::string_view> lines = {"one", "two"};
  OutputLines l;
  EXPECT_TRUE(l.known_valid());
  l.append_valid(lines);
  EXPECT_TRUE(l.known_valid());
  l.append(lines);
  EXPECT_FALSE(l.known_valid());
  l.append_valid(lines);
  EXPECT_FALSE(l.known_valid()) << "an unchecked line stays in the list";
  l.clear();
  l.append({});
  EXPECT_TRUE(l.known_valid()) << "no line, nothing to check";
  l.push("three");
  EXPECT_FALSE(l.known_valid());
}

}  // namespace
}  // namespace varu::dev
