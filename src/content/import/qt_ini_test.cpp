/*
 * Checks Qt-style INI reading at three depths: one raw value decoded, a whole text parsed into
 * Settings, and stored text read as a flag, number or string. The typed reads start from parsed
 * text, so they depend on decoding too. The inputs are literals, so no files are touched.
 */
#include "content/import/qt_ini.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varu::content::qt_ini {
namespace {

bool keep_all(std::string_view) { return true; }

// An undecodable value gives nullopt, which differs from the empty string an empty value gives. A
// \x escape takes at most four hex digits: \x0041B is A followed by B, while \x41B is one
// character.
TEST(QtIni, DecodesValues) {
  const struct {
    std::string raw;
    std::optional<std::string> decoded;
  } cases[] = {
      {"plain text", "plain text"},
      {"@ByteArray(\\x1\\0)", std::nullopt},
      {"@Variant(abc)", std::nullopt},
      {"\"say \\\"hi\\\"\"", "say \"hi\""},
      {"C:\\\\Games\\\\mc", "C:\\Games\\mc"},
      {"a\\tb\\nc", "a\tb\nc"},
      {"\\a\\b\\f\\r\\v", "\a\b\f\r\v"},
      {"\\,\\;\\q", ",;q"},
      {"\\x41", "A"},
      {"\\x41Z", "AZ"},
      {"\\x0041B", "AB"},
      {"\\x41B", "\xD0\x9B"},  // U+041B
      {"\\xD800x", "x"},       // a surrogate gives nothing
      {"\\xg", "g"},           // no digit: nothing, then the letter
      {"end\\", "end"},
      {"one, two,three", "one, two, three"},
      {"a,b , c", "a, b, c"},
      {"a,,b", "a, , b"},
      {"x, \"c,d\"", "x, c,d"},
      {"\"  a  \"", "  a  "},
      {"\" a \",b", "a, b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_value(c.raw), c.decoded) << c.raw;
}

TEST(QtIni, ReadsTheGeneralSectionLineByLine) {
  const std::string text =
      "top=before any header\r\n"
      "# comment=no\n"
      "; also=no\n"
      "[Other]\n"
      "hidden=1\n"
      "[ GENERAL ]\n"
      "a = b = c\n"
      "noequals\n"
      "=empty key\n"
      "empty=\n"
      "typed=kept\n"
      "typed=@ByteArray(x)\n"
      "twice=first\r\n"
      "twice=second\r\n"
      "[General\n"
      "open=still general\n"
      "[general]\n"
      "Skipped=by the filter\n"
      "last=no line feed";
  const Settings s = parse(text, [](std::string_view k) { return k != "Skipped"; });
  const Settings expected = {
      {"top", "before any header"}, {"a", "b = c"},          {"empty", ""}, {"typed", "kept"}, {"twice", "second"},
      {"open", "still general"},    {"last", "no line feed"}};
  // Comparing the whole Settings also shows what stayed out: comments, the other section, the
  // empty key and the undecodable second "typed", which leaves the earlier value in place.
  EXPECT_EQ(s, expected);
  EXPECT_TRUE(parse("[Other]\nx=1\n", keep_all).empty());
  EXPECT_TRUE(parse("", keep_all).empty());
  // An unclosed bracket opens no section, so with an equals sign the line is an ordinary entry.
  EXPECT_EQ(parse("[General = x\n", keep_all), (Settings{{"[General", "x"}}));
}

// t3 keeps its quoted leading space and so is no flag, while n7 reads as 7 despite its quoted
// padding. n4 is 2^64 - 1; n5 is one more and no longer fits.
TEST(QtIni, TypedReads) {
  const Settings s = parse(
      "t1=TRUE\nt2=  true  \nt3=\" true\"\nt4=1\nt5=yes\nempty=\n"
      "n1=+42\nn2=-1\nn3=4.5\nn4=18446744073709551615\nn5=18446744073709551616\nn6=+\nn7=\" 7 \"\nname=Pack\n",
      keep_all);
  EXPECT_TRUE(ini_flag(s, "t1"));
  EXPECT_TRUE(ini_flag(s, "t2"));
  for (const char* k : {"t3", "t4", "t5", "empty", "absent"}) EXPECT_FALSE(ini_flag(s, k)) << k;
  EXPECT_EQ(ini_u64(s, "n1"), 42u);
  EXPECT_EQ(ini_u64(s, "n4"), 18446744073709551615u);
  EXPECT_EQ(ini_u64(s, "n7"), 7u);
  for (const char* k : {"n2", "n3", "n5", "n6", "empty", "absent"}) EXPECT_EQ(ini_u64(s, k), std::nullopt) << k;
  EXPECT_EQ(ini_text(s, "name"), "Pack");
  EXPECT_EQ(ini_text(s, "empty"), std::nullopt);
  EXPECT_EQ(ini_text(s, "absent"), std::nullopt);
}

}  // namespace
}  // namespace varu::content::qt_ini
