/*
 * Checks the formatted text on both sides of each rule's boundary with a table of byte counts.
 */
#include "core/util/size.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace varu::core {
namespace {

TEST(FormatByteSize, Table) {
  struct Case {
    std::uint64_t bytes;
    std::string_view want;
  };
  // 999,999 bytes are 999.999 kB, still below 1000, so the unit stays kB though rounding prints
  // 1000.0. The largest count passes 1000 PB and stays there, as no larger unit follows.
  const Case cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.00 kB"},
      {1005, "1.00 kB"},  // 1.005 is stored just below the tie
      {1015, "1.01 kB"},
      {9'999, "10.00 kB"},
      {10'000, "10.0 kB"},
      {999'999, "1000.0 kB"},
      {1'000'000, "1.00 MB"},
      {1'234'567'890, "1.23 GB"},
      {1'000'000'000'000, "1.00 TB"},
      {1'000'000'000'000'000, "1.00 PB"},
      {UINT64_MAX, "18446.7 PB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_byte_size(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace varu::core
