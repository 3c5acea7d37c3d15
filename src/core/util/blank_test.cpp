#include "core/util/blank.h"

#include <gtest/gtest.h>

namespace varu::core {
namespace {

// The two differ on white space beyond ASCII: a no-break space or an
// ideographic space is blank to Unicode only; a byte that is not white
// space in either makes the text non-blank, wherever it stands.
TEST(Blank, AsciiAndUnicodeWhiteSpace) {
  struct Case {
    std::string_view text;
    bool ascii, unicode;
  };
  const Case cases[] = {
      {"", true, true},
      {" \t\n\r\f\v", true, true},
      {"  x ", false, false},
      {"\xC2\xA0", false, true},                   // U+00A0 no-break space
      {"\xE3\x80\x80 \xE2\x80\x82", false, true},  // U+3000, space, U+2002
      {"\xC2\xA0x\xC2\xA0", false, false},
      {"\xFF", false, false},  // ill-formed: counts as text
      {std::string_view("\0", 1), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_ascii_blank(c.text), c.ascii) << c.text;
    EXPECT_EQ(is_unicode_blank(c.text), c.unicode) << c.text;
  }
}

TEST(Blank, UnlessUnicodeBlankKeepsOnlyATextThatSaysSomething) {
  EXPECT_EQ(unless_unicode_blank(std::nullopt), std::nullopt);
  EXPECT_EQ(unless_unicode_blank(""), std::nullopt);
  EXPECT_EQ(unless_unicode_blank(" \xC2\xA0\t"), std::nullopt);
  EXPECT_EQ(unless_unicode_blank(" x "), " x ");  // kept as it is, not trimmed
}

}  // namespace
}  // namespace varu::core
