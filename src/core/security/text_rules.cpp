/*
 * Tests text against fixed character rules and walks UTF-8 one step at a time. Both walks advance
 * by the length utf8_decode_at reports; utf8_scalars gives up at the first ill-formed byte, while
 * scalar_count counts it and goes on.
 */
#include "core/security/text_rules.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/hex_digit.h"
#include "core/util/utf8.h"

namespace varu::core::security {

using base::is_ascii_alnum;
using base::is_ascii_digit;
using base::is_ascii_lower;

bool lower_hex_of_length(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!base::is_lower_hex_digit(c)) return false;
  return true;
}

std::optional<std::u32string> utf8_scalars(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = utf8_decode_at(s, i);
    if (!step.ok) return std::nullopt;
    out.push_back(step.code_point);
    i += step.length;
  }
  return out;
}

bool language_tag(std::string_view tag, std::size_t max_parts) {
  std::size_t start = 0;
  // "pt-BR" passes "pt", then "BR", and ends there as no '-' follows. With max_parts 1 the loop
  // runs out after "pt" and the tag is refused. "en-" fails on its empty last part.
  for (std::size_t part = 0; part < max_parts; ++part) {
    const auto end = tag.find('-', start);
    const auto p = tag.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const auto all = [&](bool (*pred)(char)) { return std::all_of(p.begin(), p.end(), pred); };
    const bool ok = part == 0 ? (p.size() >= 2 && p.size() <= 3 && all(is_ascii_lower))
                              : (p.size() >= 2 && p.size() <= 8 && all(is_ascii_alnum));
    if (!ok) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
  return false;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += utf8_decode_at(s, i).length;
  return n;
}

}  // namespace varu::core::security
