// Build constants of the signed documents: the trusted public keys and the
// signing prefix of each document kind. The publisher signs with the same
// prefixes. A build may supply its own keys through VARU_TRUSTED_KEYS_HEADER,
// a header defining VARU_TRUSTED_KEYS as a comma-separated list of string
// literals (44 characters of padded base64 each).
#pragma once

#include <array>
#include <string_view>

#ifdef VARU_TRUSTED_KEYS_HEADER
#include VARU_TRUSTED_KEYS_HEADER
#endif

#ifndef VARU_TRUSTED_KEYS
#define VARU_TRUSTED_KEYS "uv48m8zAa6o5vcjIoek5/fAnASXHH77qzdnzCpb+5JA="
#endif

namespace varu::core::security {

inline constexpr std::string_view kBuiltInKeyTexts[] = {VARU_TRUSTED_KEYS};

// A build without a usable key would silently turn the signed documents off.
static_assert(std::size(kBuiltInKeyTexts) > 0, "the trusted key list is empty");
// 32 bytes in padded base64: 43 characters of the alphabet and one "=", the
// last character's two unused bits zero.
consteval bool built_in_keys_have_key_form() {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::string_view k : kBuiltInKeyTexts) {
    if (k.size() != 44 || k[43] != '=') return false;
    for (std::size_t i = 0; i < 43; ++i)
      if (alphabet.find(k[i]) == std::string_view::npos) return false;
    if (alphabet.find(k[42]) % 4 != 0) return false;
  }
  return true;
}
static_assert(built_in_keys_have_key_form(), "a trusted key is not 44 characters of padded base64");

inline constexpr std::string_view kContentManifestPrefix = "varu launcher content manifest v1\n";
inline constexpr std::string_view kSecurityRulesPrefix = "varu launcher security rules v1\n";
static_assert(kContentManifestPrefix.size() == 34);
static_assert(kSecurityRulesPrefix.size() == 32);

}  // namespace varu::core::security
