/*
 * Brings fingerprints to one spelling, bytes in between and lowercase hex at the end, so that a
 * certificate's hash can be checked against the pin by comparing strings.
 */
#include "relay/fingerprint.h"

#include "base/hex_digit.h"
#include "core/util/hash.h"

namespace varu::relay {

std::optional<Fingerprint> parse_fingerprint(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ':') continue;
    digits.push_back(c);
  }
  // Counted after the separators are gone, so their number and places don't matter.
  if (digits.size() != 64) return std::nullopt;
  Fingerprint out{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = base::hex_digit_value(digits[2 * i]);
    const int lo = base::hex_digit_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "ba" gives 11 * 16 + 10 = 186.
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::string pin_text(const Fingerprint& fingerprint) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(64);
  for (std::uint8_t b : fingerprint) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

std::string sha256_hex(std::string_view bytes) { return pin_text(core::sha256_of_bytes(bytes)); }

std::optional<std::string> pinned_cert_verify(std::string_view end_entity_der, std::string_view pin) {
  // The pin must be in pin_text's form; one with capitals or colons would never match.
  if (sha256_hex(end_entity_der) == pin) return std::nullopt;
  return std::string(kNotPinned);
}

}  // namespace varu::relay
