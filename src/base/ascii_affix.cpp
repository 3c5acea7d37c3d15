/*
 * Cuts a piece of the affix's length off one end and compares it ignoring ASCII case.
 */
#include "base/ascii_affix.h"

#include "base/ascii.h"

namespace varu::base {

bool starts_with_ignoring_ascii_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equal_ignoring_ascii_case(s.substr(0, prefix.size()), prefix);
}

bool ends_with_ignoring_ascii_case(std::string_view s, std::string_view suffix) {
  // Size first: 3 - 4 would wrap for "jar" and ".jar".
  return s.size() >= suffix.size() && equal_ignoring_ascii_case(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace varu::base
