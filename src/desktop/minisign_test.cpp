/*
 * Feeds the two parsers literal text, accepted key forms first and then malformed keys and
 * signatures; no signature is checked cryptographically.
 */
#include "desktop/minisign.h"

#include <gtest/gtest.h>

namespace varu::desktop {
namespace {

TEST(Minisign, ParsesKeyFormsAndRefusesOthers) {
  // "Ed" + id 0102030405060708 + 32 bytes of 0x11.
  const std::string line = "RWQBAgMEBQYHCBERERERERERERERERERERERERERERERERERERERERER";
  const std::string whole_file_base64 =
      "dW50cnVzdGVkIGNvbW1lbnQ6IGsKUldRQkFnTUVCUVlIQ0JFUkVSRVJFUkVSRVJFUkVSRVJFUkVSRVJFUkVSRVJFUkVSRVJFUkVSRVIK";
  for (const std::string& text : {"untrusted comment: k\n" + line + "\n", line, whole_file_base64}) {
    auto key = parse_minisign_key(text);
    ASSERT_TRUE(key.has_value()) << text << ": " << key.error().message;
    // The first and last id bytes pin the slice's offset: a copy starting one byte late would put
    // 2 here.
    EXPECT_EQ(key->id[0], 1);
    EXPECT_EQ(key->id[7], 8);
    EXPECT_EQ(key->key[31], 0x11);
  }
  for (const char* bad : {"", "RWQB", "untrusted comment: k\nRWQB\nextra\n",
                          "untrusted comment: k\nQUJ4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4\n"})  // the last is not "Ed"
    EXPECT_FALSE(parse_minisign_key(bad).has_value()) << bad;
}

TEST(Minisign, RefusesMalformedSignatureFiles) {
  // These fail at different checks: no lines at all, a second line that decodes to 2 bytes instead
  // of 74, three lines left once the trailing blank one is dropped, and a single line.
  for (const char* bad : {"", "untrusted comment: x\nRUQ=\ntrusted comment: t\nAAAA\n",
                          "untrusted comment: x\n\ntrusted comment: t\n\n", "just text"})
    EXPECT_FALSE(parse_minisign_signature(bad).has_value()) << bad;
}

}  // namespace
}  // namespace varu::desktop
