/*
 * Looks at the raw bytes at one end of the text: a single ASCII byte is tried first, then a table
 * of multi-byte sequences.
 */
#include "game/install/unicode_space.h"

namespace varu::game {

namespace {

constexpr std::string_view kWide[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  if (ascii_space(s.front())) return 1;
  // No entry starts or ends with another, so at most one can match and the table's order doesn't
  // matter.
  for (auto seq : kWide)
    if (s.starts_with(seq)) return seq.size();
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  if (s.empty()) return 0;
  if (ascii_space(s.back())) return 1;
  for (auto seq : kWide)
    if (s.ends_with(seq)) return seq.size();
  return 0;
}

}  // namespace varu::game
