/*
 * Tables of inputs and exact outputs for path segments, query components and form text, including
 * where the strict and lenient decoders part ways.
 */
#include "base/percent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace varu::base {
namespace {

TEST(PercentEncodeSegment, KeepsUnreservedAndPlus) {
  // The kept "+" is what sets a segment apart from a component, which writes "%2B". The two bytes
  // of the accented letter are escaped one by one.
  const std::pair<const char*, const char*> cases[] = {
      {"1.21.4", "1.21.4"},
      {"1.14 Pre-Release 1", "1.14%20Pre-Release%201"},
      {"a/b", "a%2Fb"},
      {"1+2", "1+2"},
      {"~_-.", "~_-."},
      {"\xC3\xA9%?#:", "%C3%A9%25%3F%23%3A"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode_segment(in), out) << in;
}

TEST(PercentEncodeComponent, KeepsOnlyUnreserved) {
  EXPECT_EQ(percent_encode_component(R"(["paper","spigot"])"), "%5B%22paper%22%2C%22spigot%22%5D");
  EXPECT_EQ(percent_encode_component("1+2 ~_-.\xC3\xA9"), "1%2B2%20~_-.%C3%A9");
}

TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnes) {
  // Hex digits of either case decode. "ab%2" ends too early, and "%%41" fails at its first "%",
  // whose next byte is no digit, although a good escape follows.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"/a%20b", "/a b"},
      {"%C3%a9", "\xC3\xA9"},
      {"1+2", "1+2"},
      {"", ""},
      {"%", std::nullopt},
      {"ab%2", std::nullopt},
      {"%zz", std::nullopt},
      {"%%41", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(FormCoding, SpaceIsPlusAndTheCallerNamesTheKeptMarks) {
  EXPECT_EQ(form_encode("a b*~/\xC3\xA9", kJavaFormMarks), "a+b*%7E%2F%C3%A9");
  EXPECT_EQ(form_encode("a b*-._~/\xC3\xA9", kJavaFormMarks), "a+b*-._%7E%2F%C3%A9");
  // The same input under the other set of marks: "*" is now escaped and "~" stays, the reverse of
  // the first line.
  EXPECT_EQ(form_encode("a b*~", kUnreservedMarks), "a+b%2A~");
  // The "+" that comes from "%2B" stays a plus, because decoded bytes aren't read again.
  EXPECT_EQ(form_decode("a+b%2B%7e"), "a b+~");
  EXPECT_EQ(form_decode("a+b%7E%2f"), "a b~/");
  EXPECT_EQ(form_decode("%FF"), "\xFF") << "the bytes are not checked";
  EXPECT_EQ(percent_decode("a+b"), "a+b") << "only the form flavour reads + as a space";
  for (const char* broken : {"%", "%2", "%g0", "a%2"}) EXPECT_EQ(form_decode(broken), std::nullopt) << broken;
  // The lenient reading keeps a broken escape as it stands and goes on.
  EXPECT_EQ(form_decode_lenient("a+b%2B%7e"), "a b+~");
  for (const char* broken : {"%", "%2", "%g0", "a%2", "%%41"}) {
    // Only "%%41" changes: its first "%" is kept and the "%41" after it becomes "A". The others
    // hold no whole escape and come back as they were.
    const std::string kept = std::string(broken) == "%%41" ? "%A" : broken;
    EXPECT_EQ(form_decode_lenient(broken), kept) << broken;
  }
}

}  // namespace
}  // namespace varu::base
