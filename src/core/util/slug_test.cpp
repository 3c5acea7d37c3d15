/*
 * Checks ids made from display names: one table for folding and separators, and one test for the
 * length cap, where the order of adding "-" and the next character matters.
 */
#include "core/util/slug.h"

#include <gtest/gtest.h>

#include <string>

namespace varu::core {
namespace {

TEST(SlugFromName, Table) {
  struct Case {
    std::string name;
    std::string_view want;
  };
  // Letters outside the fold table act as separators, so the first one in "Ðoom" vanishes and "þ"
  // becomes "-". The stray byte in "mod\xFFpack" isn't valid UTF-8 and separates too.
  const Case cases[] = {
      {"Über Größe", "uber-grosse"},
      {"  --Hello,   World!!  ", "hello-world"},
      {"Æsir Œuvre", "aesir-oeuvre"},
      {"Ðoom", "oom"},
      {"Çà et là ñ ÿ Ø", "ca-et-la-n-y-o"},
      {"a×b÷cþd", "a-b-c-d"},
      {"日本語の名前", "instance"},
      {"", "instance"},
      {"!!!", "instance"},
      {"1.21 Pack", "1-21-pack"},
      {"MiXeD CaSe", "mixed-case"},
      {"mod\xFFpack", "mod-pack"},
      {"Crème Brûlée", "creme-brulee"},
  };
  for (const Case& c : cases) EXPECT_EQ(slug_from_name(c.name), c.want) << c.name;
}

TEST(SlugFromName, LengthCap) {
  EXPECT_EQ(slug_from_name(std::string(60, 'A')), std::string(48, 'a'));
  // A "-" that would be the 48th character ends the id.
  EXPECT_EQ(slug_from_name(std::string(47, 'b') + " more"), std::string(47, 'b'));
  // 46 letters, the "-" and "m" make 48, so "ore" is cut off.
  EXPECT_EQ(slug_from_name(std::string(46, 'b') + " more"), std::string(46, 'b') + "-m");
  // A two-letter fold is cut at the cap too.
  EXPECT_EQ(slug_from_name(std::string(47, 'c') + "ß"), std::string(47, 'c') + "s");
}

}  // namespace
}  // namespace varu::core
