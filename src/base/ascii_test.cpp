/*
 * Checks the ASCII helpers in two ways: the single-character ones against the C library on all 256
 * byte values, the text ones against tables of inputs and results.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "base/hex_digit.h"

namespace varu::base {
namespace {

// Every byte against the C library in the C locale, which the program never
// leaves for these: the classes and case must agree on all 256.
TEST(Ascii, ClassesAndCaseAgreeWithTheCLocaleOnEveryByte) {
  for (int b = 0; b < 256; ++b) {
    // Where char is signed, bytes from 0x80 up become negative here. The C functions are therefore
    // given `b`, as they are defined only for unsigned char values and EOF.
    const char c = static_cast<char>(b);
    const bool ascii = b < 0x80;
    EXPECT_EQ(is_ascii_digit(c), ascii && std::isdigit(b) != 0) << b;
    EXPECT_EQ(is_ascii_lower(c), ascii && std::islower(b) != 0) << b;
    EXPECT_EQ(is_ascii_upper(c), ascii && std::isupper(b) != 0) << b;
    EXPECT_EQ(is_ascii_alpha(c), ascii && std::isalpha(b) != 0) << b;
    EXPECT_EQ(is_ascii_alnum(c), ascii && std::isalnum(b) != 0) << b;
    EXPECT_EQ(is_ascii_space(c), ascii && std::isspace(b) != 0) << b;
    EXPECT_EQ(is_hex_digit(c), ascii && std::isxdigit(b) != 0) << b;
    // The C library has no lower-case hex class, so upper case is taken out of isxdigit: '7' and
    // 'f' stay, 'F' goes.
    EXPECT_EQ(is_lower_hex_digit(c), ascii && std::isxdigit(b) != 0 && std::isupper(b) == 0) << b;
    EXPECT_EQ(to_ascii_lower(c), ascii ? static_cast<char>(std::tolower(b)) : c) << b;
    EXPECT_EQ(to_ascii_upper(c), ascii ? static_cast<char>(std::toupper(b)) : c) << b;
  }
}

TEST(Ascii, TextsChangeOnlyTheirAsciiLetters) {
  struct Case {
    std::string_view in, lower, upper;
  };
  // The row with a NUL gives its length, 3, so that the letter after the NUL is checked too.
  const Case cases[] = {
      {"", "", ""},
      {"Hello, World 42", "hello, world 42", "HELLO, WORLD 42"},
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"},  // "Été": only the t
      {std::string_view("A\0b", 3), std::string_view("a\0b", 3), std::string_view("A\0B", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lower_ascii(c.in), c.lower);
    EXPECT_EQ(upper_ascii(c.in), c.upper);
  }
  EXPECT_TRUE(equal_ignoring_ascii_case("Active", "aCTIVE"));
  EXPECT_TRUE(equal_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equal_ignoring_ascii_case("active", "activ"));
  // The two differ only in their second byte, 0x89 against 0xA9, which case folding leaves alone.
  EXPECT_FALSE(equal_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
}

TEST(Ascii, TrimTakesTheCLocaleSpaceOffBothEnds) {
  struct Case {
    std::string_view in, out;
  };
  // White space inside the text stays, and a text of nothing else trims to empty.
  const Case cases[] = {
      {"", ""},
      {" \t\n\r\f\v", ""},
      {"  a b \n", "a b"},
      {"x", "x"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(trim_ascii_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace varu::base
