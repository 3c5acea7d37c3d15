#include "auth/text.h"

#include <fmt/format.h>

#include "core/util/utf8.h"

namespace varu::auth {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim_space(std::string_view s) {
  while (!s.empty()) {
    const auto step = core::utf8_decode_at(s, 0);
    if (!step.ok || !is_unicode_space(step.code_point)) break;
    s.remove_prefix(step.length);
  }
  while (!s.empty()) {
    // The last scalar value starts at the last byte that isn't a continuation.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    const auto step = core::utf8_decode_at(s, start);
    if (!step.ok || start + step.length != s.size() || !is_unicode_space(step.code_point)) break;
    s.remove_suffix(step.length);
  }
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

void append_json_string(SecretText& out, std::string_view text) {
  std::string piece;
  piece.reserve(text.size() + 2);
  piece.push_back('"');
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': piece += "\\\""; break;
      case '\\': piece += "\\\\"; break;
      case '\b': piece += "\\b"; break;
      case '\f': piece += "\\f"; break;
      case '\n': piece += "\\n"; break;
      case '\r': piece += "\\r"; break;
      case '\t': piece += "\\t"; break;
      default:
        if (u < 0x20)
          piece += fmt::format("\\u{:04x}", u);
        else
          piece.push_back(c);
    }
  }
  piece.push_back('"');
  out.append(piece);
  wipe(piece);
}

}  // namespace varu::auth
