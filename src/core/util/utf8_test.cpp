#include "core/util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varu::core {
namespace {

TEST(Utf8Test, Validity) {
  struct Case {
    std::string in;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"plain", true},
      {std::string("a\0b", 3), true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc0\x80", false},          // overlong NUL (modified UTF-8)
      {"\xed\xa0\x80", false},      // surrogate
      {"a\xe2\x82", false},          // cut short
      {"\xf8x", false},
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_valid(c.in), c.valid) << c.in;
  }
  // The same at every place of a text long enough to be read eight bytes
  // at a time.
  for (std::size_t at = 0; at <= 24; ++at) {
    for (const auto& c : cases) {
      std::string text(24, 'a');
      text.insert(at, c.in);
      EXPECT_EQ(utf8_valid(text), c.valid) << at << ": " << c.in;
    }
  }
}

TEST(Utf8Test, LossyReplacesEachIllFormedSubpart) {
  const std::string fffd = "\xef\xbf\xbd";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain \u00c4 \u2713 \U0001F600", "plain \u00c4 \u2713 \U0001F600"},
      {"a\xc3", "a" + fffd},
      {"\xe2\x9c" "b", fffd + "b"},  // one replacement for a cut-short sequence
      {"\xc0\xaf", fffd + fffd},     // overlong: each byte on its own
      {"\xed\xa0\x80", fffd + fffd + fffd},
      {"\xf8x\xff", fffd + "x" + fffd},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

TEST(Utf8Test, AppendEncodesAndReplacesSurrogates) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00e9', U'\u20ac', U'\U0001F600', char32_t{0xD800}}) utf8_append(out, cp);
  EXPECT_EQ(out, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd");
}

// The edges of C0, DEL and C1, and their neighbours: tab and line feed are
// controls, space, tilde, no-break space and soft hyphen are not.
TEST(Utf8Test, ControlIsExactlyTheCcCategory) {
  struct Case {
    char32_t c;
    bool control;
  };
  const Case cases[] = {
      {0x00, true}, {0x09, true}, {0x0A, true},  {0x1F, true},  {0x20, false},   {0x7E, false},   {0x7F, true},
      {0x80, true}, {0x9F, true}, {0xA0, false}, {0xAD, false}, {0x2028, false}, {0xFFFD, false}, {0x10FFFF, false},
  };
  for (const Case& c : cases) EXPECT_EQ(unicode_control(c.c), c.control) << static_cast<unsigned>(c.c);
}

}  // namespace
}  // namespace varu::core
