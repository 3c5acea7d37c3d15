#include "core/util/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace varu::core {
namespace {

TEST(OsRandomBytes, FillsEveryByteOfAnySize) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{32}, std::size_t{1} << 20}) {
    // Two fills of the same size: with 32 bytes or more, equal fills or an
    // untouched all-zero buffer mean the source wasn't read.
    std::vector<std::uint8_t> a(n), b(n);
    ASSERT_TRUE(os_random_bytes(a)) << n;
    ASSERT_TRUE(os_random_bytes(b)) << n;
    if (n >= 32) {
      EXPECT_NE(a, b) << n;
      EXPECT_FALSE(std::ranges::all_of(a, [](std::uint8_t x) { return x == 0; })) << n;
      // A short read left unfilled would leave the tail zero.
      EXPECT_FALSE(std::all_of(a.end() - 32, a.end(), [](std::uint8_t x) { return x == 0; })) << n;
    }
  }
}

}  // namespace
}  // namespace varu::core
