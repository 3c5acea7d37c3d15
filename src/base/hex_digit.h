// The value of one hexadecimal digit, for the decoders of hex and
// percent-encoded text.
#pragma once

namespace varu::base {

// 0 to 15 for a hex digit of either case, -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace varu::base
