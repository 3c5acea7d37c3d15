/*
 * Verifies one published signature, then shows that a changed message and a shortened signature
 * both fail.
 */
#include "base/ed25519.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/base64.h"

namespace varu::base {
namespace {

TEST(Ed25519, VerifiesTheStandardVector) {
  // RFC 8032, section 7.1, test 1 (the empty message).
  auto key = base64_decode_strict("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  ASSERT_TRUE(key);
  // `ed25519_verify` takes a span of exactly 32 bytes, so the decoded vector goes into an array of
  // that size. The 44 characters with one "=" give 33 - 1 = 32 bytes, which just fill it.
  std::array<std::uint8_t, 32> k{};
  std::copy(key->begin(), key->end(), k.begin());
  const std::string hex =
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
  std::vector<std::uint8_t> s;
  for (std::size_t i = 0; i < hex.size(); i += 2) s.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  EXPECT_TRUE(ed25519_verify(k, "", s));
  EXPECT_FALSE(ed25519_verify(k, "x", s));
  // One byte short, so the length check refuses it before OpenSSL is called.
  s.pop_back();
  EXPECT_FALSE(ed25519_verify(k, "", s));
}

}  // namespace
}  // namespace varu::base
