/*
 * Two loops do all the coding here: `encode` copies the bytes to keep and escapes the rest, and
 * `decode` undoes that in one pass. The public functions only choose the kept marks, how a space
 * and "+" are treated, and whether a broken escape is an error.
 */
#include "base/percent.h"

#include "base/ascii.h"
#include "base/hex_digit.h"

namespace varu::base {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

std::string encode(std::string_view text, std::string_view kept, bool space_as_plus) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that the shift below gives an index from 0 to 15: 0xC3 gives 12 and 3, written
  // "%C3". A negative char would index before the table.
  for (unsigned char c : text) {
    if (is_ascii_alnum(static_cast<char>(c)) || kept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else if (space_as_plus && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A "%" without two hex digits after it fails the decode when `strict`, and
// stays as it is otherwise.
std::optional<std::string> decode(std::string_view text, bool plus_as_space, bool strict = true) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (plus_as_space && text[i] == '+') {
      out += ' ';
      continue;
    }
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" at i = 0 passes with 2 < 3, while "%4" fails
    // with 2 < 2.
    const int hi = i + 2 < text.size() ? base::hex_digit_value(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? base::hex_digit_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      if (strict) return std::nullopt;
      // Only the "%" is consumed, so what follows is read afresh: "%%41" gives "%A".
      out += '%';
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::string percent_encode_segment(std::string_view text) { return encode(text, "-._~+", false); }

std::string percent_encode_component(std::string_view text) { return encode(text, "-._~", false); }

std::optional<std::string> percent_decode(std::string_view text) { return decode(text, false); }

std::string form_encode(std::string_view text, std::string_view kept) { return encode(text, kept, true); }

std::optional<std::string> form_decode(std::string_view text) { return decode(text, true); }

// The dereference relies on `strict` being false, since the only empty return is behind it.
std::string form_decode_lenient(std::string_view text) { return *decode(text, true, false); }

}  // namespace varu::base
