/*
 * Checks that a hash text is accepted only at the full length of its kind, and that comparison
 * ignores case but not length.
 */
#include "content/util/hash_text.h"

#include <gtest/gtest.h>

#include <string>

namespace varu::content {
namespace {

TEST(HashText, ADigestOfTheKindsLengthIsLowercasedAndAnythingElseRefused) {
  // Holds 40 digits, already lowercase, so it serves both as input and as the expected result.
  const std::string sha1 = "0123456789abcdef0123456789abcdef01234567";
  const std::string sha512(128, 'e');
  struct Case {
    std::string text;
    core::HashKind kind;
    std::optional<std::string> lower;
  };
  // The rows with "g" or a space in front keep the length at 40, so it is the character that is
  // refused; the space isn't trimmed.
  const Case cases[] = {
      {sha1, core::HashKind::Sha1, sha1},
      {"0123456789ABCDEF0123456789abcdef01234567", core::HashKind::Sha1, sha1},
      {sha512, core::HashKind::Sha512, sha512},
      {std::string(128, 'E'), core::HashKind::Sha512, sha512},
      {sha1, core::HashKind::Sha512, std::nullopt},      // a SHA-1 is not a SHA-512
      {sha1 + "8", core::HashKind::Sha1, std::nullopt},  // one digit too many
      {sha1.substr(1), core::HashKind::Sha1, std::nullopt},
      {"g" + sha1.substr(1), core::HashKind::Sha1, std::nullopt},
      {" " + sha1.substr(1), core::HashKind::Sha1, std::nullopt},
      {"", core::HashKind::Sha1, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hash_text_lower(c.text, c.kind), c.lower) << c.text;
  EXPECT_TRUE(same_hex_text("ABcd", "abCD"));
  // A shared beginning is not enough.
  EXPECT_FALSE(same_hex_text("abcd", "abc"));
}

}  // namespace
}  // namespace varu::content
