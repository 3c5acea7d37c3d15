#include "core/util/random_token.h"

#include <gtest/gtest.h>

#include <set>

namespace varu::core {
namespace {

TEST(RandomHexToken, LengthAndDigits) {
  for (std::size_t n : {0u, 1u, 3u, 16u, 32u, 4096u}) {
    SCOPED_TRACE(n);
    const std::string t = random_hex_token(n);
    EXPECT_EQ(t.size(), 2 * n);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
  }
}

TEST(RandomHexToken, TokensDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(random_hex_token(16));
  EXPECT_EQ(seen.size(), 100u);
  // Every digit turns up across many bytes: nothing is stuck or cut to a range.
  const std::string many = random_hex_token(4096);
  for (char c : std::string("0123456789abcdef")) EXPECT_NE(many.find(c), std::string::npos) << c;
}

}  // namespace
}  // namespace varu::core
