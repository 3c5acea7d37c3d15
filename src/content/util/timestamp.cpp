/*
 * Reads a date by trying the strict parser first and, when that fails, repairing one of two near
 * forms and parsing again. The repairs only add characters, so the strict parser still decides
 * whether the result is a date.
 */
#include "content/util/timestamp.h"

#include <string>

#include "base/ascii.h"
#include "core/security/text_rules.h"

namespace varu::content {

namespace {

using base::is_ascii_digit;

// The last five bytes are a sign and four digits: "+0200".
bool ends_in_bare_offset(std::string_view t) {
  if (t.size() <= 5) return false;
  const std::string_view tail = t.substr(t.size() - 5);
  return (tail[0] == '+' || tail[0] == '-') && is_ascii_digit(tail[1]) && is_ascii_digit(tail[2]) &&
         is_ascii_digit(tail[3]) && is_ascii_digit(tail[4]);
}

// True when byte `i` starts a UTF-8 sequence (is not a continuation byte).
bool char_boundary(std::string_view t, std::size_t i) {
  return i >= t.size() || (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80;
}

bool names_no_zone(std::string_view t) {
  // The dashes of the date itself sit at bytes 4 and 7, so only one from byte 10 on can belong to
  // an offset.
  if (t.empty() || t.back() == 'Z' || t.find('+') != std::string_view::npos || t.size() < 10) return false;
  if (t.size() == 10) return true;
  return char_boundary(t, 10) && t.substr(10).find('-') == std::string_view::npos;
}

}  // namespace

std::optional<core::DateTime> parse_rfc3339(std::string_view text) {
  const std::string_view t = core::security::trim_unicode(text);
  if (t.empty()) return std::nullopt;
  if (auto strict = core::parse_rfc3339(t)) return strict;
  if (ends_in_bare_offset(t)) {
    std::string fixed(t);
    // Two from the end: "+0200" becomes "+02:00".
    fixed.insert(fixed.size() - 2, 1, ':');
    return core::parse_rfc3339(fixed);
  }
  if (names_no_zone(t)) return core::parse_rfc3339(std::string(t) + "Z");
  return std::nullopt;
}

__int128 unix_ns_of(const core::DateTime& t) {
  const std::int64_t days = core::days_from_civil(t.year, t.month, t.day);
  // The offset is subtracted to reach UTC: 01:00 at +01:00 on 1970-01-01 gives 3600 - 3600 = 0.
  const std::int64_t secs = days * 86400 + std::int64_t{t.hour} * 3600 + std::int64_t{t.minute} * 60 +
                            std::int64_t{t.second} - t.offset_seconds;
  // Widened before multiplying, as 64 bits of nanoseconds reach only about 292 years either side
  // of 1970.
  return static_cast<__int128>(secs) * 1'000'000'000 + t.nanosecond;
}

}  // namespace varu::content
