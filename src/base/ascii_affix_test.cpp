/*
 * Runs both affix checks over one table, so that each pair of texts states its answer for the
 * start and for the end.
 */
#include "base/ascii_affix.h"

#include <gtest/gtest.h>

namespace varu::base {
namespace {

TEST(AsciiAffix, PrefixAndSuffixIgnoreOnlyAsciiCase) {
  struct Case {
    std::string_view s, affix;
    bool starts, ends;
  };
  // An empty affix matches at both ends of any text. "MOD.JAR" only ends with ".jar", while a text
  // equal to its affix but for case does both.
  const Case cases[] = {
      {"", "", true, true},
      {"mod.jar", "", true, true},
      {"", ".jar", false, false},
      {".jar", ".jar", true, true},
      {"MOD.JAR", ".jar", false, true},
      {"Varu://share/x", "varu://", true, false},
      {"VARU://", "varu://", true, true},
      {"jar", ".jar", false, false},  // shorter than the affix
      {"mod.jax", ".jar", false, false},
      {"x.\xC3\x89", ".\xC3\xA9", false, false},  // "É" is not "é": not ASCII
      {"x.\xC3\xA9", ".\xC3\xA9", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(starts_with_ignoring_ascii_case(c.s, c.affix), c.starts) << c.s << " / " << c.affix;
    EXPECT_EQ(ends_with_ignoring_ascii_case(c.s, c.affix), c.ends) << c.s << " / " << c.affix;
  }
}

}  // namespace
}  // namespace varu::base
