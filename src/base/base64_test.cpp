/*
 * Runs the strict decoder over a table of accepted and refused texts, then feeds the encoder's
 * output back through it for inputs of 0 to 69 bytes.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace varu::base {
namespace {

TEST(Base64, DecodesOnlyTheStrictForm) {
  struct Case {
    std::string_view text;
    // `nullopt` means the text must be refused. The empty text differs from that: it must decode,
    // to no bytes.
    std::optional<std::string> bytes;
  };
  // "Zg==" carries the values 25 and 32, bits 011001 100000: the first eight are 0x66, "f", and
  // the four left over are zero. "Zh==" ends in 100001, so its leftover bits are 0001 and it must
  // fail, though a lax decoder would read "f" there too.
  const Case cases[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"Zm9vYmFy", std::string("foobar")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"Zg", std::nullopt},        // padding missing
      {"Zg=", std::nullopt},       // padding short
      {"Zh==", std::nullopt},      // unused bits set: not canonical
      {"Zm9=", std::nullopt},      // unused bits set
      {"Zg==Zg==", std::nullopt},  // padding in the middle
      {"Z===", std::nullopt},
      {"Zm9v\n", std::nullopt},  // white space
      {" Zm9v", std::nullopt},
      {"Zm-v", std::nullopt},  // URL-safe alphabet
      {"Zm_v", std::nullopt},
      {"TWFu", std::string("Man")},
      {"TWE=", std::string("Ma")},
      {"TQ==", std::string("M")},
      {"TR==", std::nullopt},  // padding bits set
      {"TWF", std::nullopt},   // length
      {"TW=u", std::nullopt},  // data after padding
      {"TQ==TWFu", std::nullopt},
      {"TW\nu", std::nullopt},
      {"T-_u", std::nullopt},  // URL alphabet
  };
  for (const auto& c : cases) {
    auto got = base64_decode_strict(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    // ASSERT leaves the test here, because the next line dereferences `got`.
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.text;
  }
}

TEST(Base64, EncodingRoundTrips) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 70; ++n) {
    auto text = base64_encode(bytes);
    auto back = base64_decode_strict(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes);
    // Growing after the checks makes the first round the empty input, and the lengths pass through
    // every remainder modulo 3, so each padding form occurs. The cast wraps: n = 7 gives 270,
    // stored as 14.
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

}  // namespace
}  // namespace varu::base
