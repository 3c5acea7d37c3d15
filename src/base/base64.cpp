/*
 * Converts between bytes and padded base64 text, four characters for every three bytes, through a
 * 24-bit accumulator. Decoding accepts only the canonical spelling and returns nullopt for
 * anything else, while encoding cannot reject its input. Empty input gives an empty result both
 * ways.
 */
#include "base/base64.h"

#include <algorithm>
#include <array>

namespace varu::base {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet at compile time; -1 marks bytes outside it, '=' included.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t pad = 0;
    // Padding counts only in the final group, so "TQ==TQ==" fails at its first '='.
    if (last) {
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t acc = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::int8_t v = 0;
      if (j < 4 - pad) {
        // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
        v = kTable[static_cast<unsigned char>(text[i + j])];
        if (v < 0) return std::nullopt;  // '=' in the middle lands here too
      }
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
    }
    // Bits that padding leaves unused must be zero for the text to be canonical.
    if (pad == 1 && (acc & 0xFF) != 0) return std::nullopt;
    // "TQ==" decodes to 0x4D, but "TR==" sets a leftover bit and is refused.
    if (pad == 2 && (acc & 0xFFFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(acc >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(acc >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(acc));
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The last group may hold one or two bytes; missing ones stay zero in acc and their characters
    // become '='.
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t acc = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) acc |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) acc |= bytes[i + 2];
    out.push_back(kAlphabet[(acc >> 18) & 63]);
    out.push_back(kAlphabet[(acc >> 12) & 63]);
    out.push_back(n > 1 ? kAlphabet[(acc >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[acc & 63] : '=');
  }
  return out;
}

}  // namespace varu::base
