/*
 * Converts between Unix counts, calendar dates and RFC 3339 text. The two day-count functions
 * mirror each other: days_from_civil feeds unix_ms_of, and civil_from_days feeds format_utc_ms,
 * where the text-producing functions meet. A DateTime is therefore formatted by first becoming a
 * UTC millisecond count, which applies its offset. Parsing goes the other way with a cursor shared
 * by small helpers, and keeps the offset in the result instead of applying it. Nothing here holds
 * state between calls.
 */
#include "core/util/time.h"

#include <fmt/format.h>

#include <algorithm>

namespace varu::core {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Counts in years that start on 1 March, so a leap day falls at the end of a year and month
// lengths follow one formula. Day 0 becomes 719468, which gives era 4, day 135080 of the era, year
// 369 and day 306 of that year: 1 January 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  // Division truncates toward zero, so negative days are moved down first to land in the earlier
  // 400-year era; doe then stays within 0..146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters only on the era's final
  // day: 146096 would otherwise give year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Rounds down where plain division rounds toward zero. One millisecond before the epoch thus falls
// on day -1 with 86399999 ms into it, keeping the time of day non-negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Writes the UTC instant `ms` (milliseconds since the epoch).
std::string format_utc_ms(std::int64_t ms) {
  std::int64_t days = floor_div(ms, kMsPerDay);
  std::int64_t in_day = ms - days * kMsPerDay;
  Civil c = civil_from_days(days);
  if (c.year < 0 || c.year > 9999) return {};
  unsigned millis = static_cast<unsigned>(in_day % 1000);
  std::int64_t secs = in_day / 1000;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, secs / 3600,
                                (secs / 60) % 60, secs % 60);
  if (millis != 0) {
    // Padding to three digits keeps leading zeros: 50 ms is "050", trimmed to "05". The trimming
    // loop stops because millis is not zero.
    std::string frac = fmt::format("{:03}", millis);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1..12, since it indexes the table directly.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` decimal digits at `pos`.
std::optional<unsigned> digits(std::string_view s, std::size_t& pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  pos += n;
  return v;
}

bool expect(std::string_view s, std::size_t& pos, std::string_view any_of) {
  if (pos >= s.size() || any_of.find(s[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

}  // namespace

// Inverse of civil_from_days, with the same March-based year. For 1970-01-01 the year becomes
// 1969, so era 4, year 369 and day 306 add up to 719468, and the result is 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::uint64_t unix_secs_at(std::chrono::system_clock::time_point t) {
  // The sign is tested on the nanosecond count, before division could turn a small negative into
  // zero or the cast could wrap it to a huge value.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000'000);
}

std::uint64_t unix_ms_at(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000);
}

std::uint64_t now_unix_secs() { return unix_secs_at(std::chrono::system_clock::now()); }
std::uint64_t now_unix_ms() { return unix_ms_at(std::chrono::system_clock::now()); }

std::int64_t unix_ms_of(const DateTime& t) {
  std::int64_t days = days_from_civil(t.year, t.month, t.day);
  // The cast makes the whole sum signed, because subtracting the offset can take it below zero:
  // 01:30 at +02:00 gives -1800, which reaches back into the previous day.
  std::int64_t secs = static_cast<std::int64_t>(t.hour) * 3600 + t.minute * 60 + t.second - t.offset_seconds;
  return days * kMsPerDay + secs * 1000 + t.nanosecond / 1'000'000;
}

std::string format_rfc3339(const DateTime& t) { return format_utc_ms(unix_ms_of(t)); }

std::string now_rfc3339() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return format_utc_ms(ms);
}

std::chrono::system_clock::time_point file_time_point(std::int64_t secs, std::int64_t nanos) {
  // In nanoseconds the bound is 4e18, so two opposite extremes differ by about 8e18, still under
  // the signed 64-bit limit of about 9.22e18.
  constexpr std::int64_t kBound = 4'000'000'000;
  secs = std::clamp(secs, -kBound, kBound);
  nanos = std::clamp<std::int64_t>(nanos, 0, 999'999'999);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

std::string rfc3339_from_unix_ms(std::uint64_t ms) {
  // Compared while still unsigned; the largest count would turn into -1 in the cast and print as
  // 1969.
  if (ms >= 253'402'300'800'000ULL) return format_utc_ms(0);
  return format_utc_ms(static_cast<std::int64_t>(ms));
}

std::optional<std::string> rfc3339_from_unix_secs(std::int64_t secs) {
  // Checking the range first also keeps the multiplication by 1000 from overflowing.
  if (secs < -377'705'116'800LL || secs >= 253'402'300'800LL) return std::nullopt;
  return format_utc_ms(secs * 1000);
}

std::optional<DateTime> parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  DateTime t;
  auto year = digits(s, pos, 4);
  if (!year || !expect(s, pos, "-")) return std::nullopt;
  auto month = digits(s, pos, 2);
  if (!month || !expect(s, pos, "-")) return std::nullopt;
  auto day = digits(s, pos, 2);
  if (!day || !expect(s, pos, "Tt")) return std::nullopt;
  auto hour = digits(s, pos, 2);
  if (!hour || !expect(s, pos, ":")) return std::nullopt;
  auto minute = digits(s, pos, 2);
  if (!minute || !expect(s, pos, ":")) return std::nullopt;
  auto second = digits(s, pos, 2);
  if (!second) return std::nullopt;
  // The month is checked before days_in_month uses it, and the short circuit keeps that order. A
  // second of 60 is refused, so leap seconds don't parse.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59)
    return std::nullopt;
  t.year = static_cast<std::int32_t>(*year);
  t.month = *month;
  t.day = *day;
  t.hour = *hour;
  t.minute = *minute;
  t.second = *second;

  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::uint32_t nanos = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are consumed but dropped, which keeps nanos at 999999999 or less and
      // within 32 bits.
      if (pos - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++pos;
    }
    std::size_t n = pos - start;
    if (n == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" has one digit, so 5 is multiplied by ten eight
    // times to 500000000.
    for (std::size_t i = n; i < 9; ++i) nanos *= 10;
    t.nanosecond = nanos;
  }

  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    auto oh = digits(s, pos, 2);
    if (!oh || !expect(s, pos, ":")) return std::nullopt;
    auto om = digits(s, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    t.offset_seconds = sign * static_cast<std::int32_t>(*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return t;
}

}  // namespace varu::core
