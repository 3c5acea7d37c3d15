// The value and the class of one hexadecimal digit, for the decoders of hex
// and percent-encoded text and the checks of hashes and ids.
#pragma once

namespace varu::base {

// 0 to 15 for a hex digit of either case, -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hex digit of either case.
constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }
// A hex digit in lower case, as hashes and ids are written.
constexpr bool is_lower_hex_digit(char c) { return is_hex_digit(c) && !(c >= 'A' && c <= 'F'); }

}  // namespace varu::base
