/*
 * Checks is_ascii_digits against a table of accepted and rejected texts.
 */
#include "base/ascii_digits.h"

#include <gtest/gtest.h>

namespace varu::base {
namespace {

TEST(AsciiDigits, OnlyANonEmptyRunOfDigits) {
  struct Case {
    std::string_view s;
    bool digits;
  };
  // Leading zeros are fine, a sign or space is not. The last row gives its length, as a plain
  // literal would end at the NUL.
  const Case cases[] = {
      {"", false},
      {"0", true},
      {"0042", true},
      {"+1", false},
      {"-1", false},
      {" 1", false},
      {"1 ", false},
      {"12a", false},
      {"\xD9\xA3", false},  // ARABIC-INDIC DIGIT THREE is not ASCII
      {std::string_view("1\0", 2), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_ascii_digits(c.s), c.digits) << c.s;
}

}  // namespace
}  // namespace varu::base
