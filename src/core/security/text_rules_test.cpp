#include "core/security/text_rules.h"

#include <gtest/gtest.h>

namespace varu::core::security {
namespace {

TEST(TrimUnicode, TakesOffWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"a b", "a b"},
      {" \t abc\r\n", "abc"},
      {"\u3000a\u3000b\u3000", "a\u3000b"},  // ideographic space
      {"a\u0085", "a"},                      // next line: its last byte is no ASCII character
      {"\u00a0", ""},
      {"", ""},
      {"   ", ""},
      {"\xff" "a ", "\xff" "a"},  // an ill-formed byte is kept
      {"\u00e9t\u00e9", "\u00e9t\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace varu::core::security
