/*
 * Changes case on a copy, compares byte by byte without copying, and trims to a view into the
 * caller's text.
 */
#include "base/ascii.h"

#include <algorithm>

namespace varu::base {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), to_ascii_lower);
  return out;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), to_ascii_upper);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return to_ascii_lower(x) == to_ascii_lower(y); });
}

std::string_view trim_ascii_space(std::string_view s) {
  const auto first = s.find_first_not_of(kAsciiSpace);
  // Nothing but white space, or empty: substr would throw if given npos as its start.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kAsciiSpace) - first + 1);
}

}  // namespace varu::base
