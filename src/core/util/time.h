// How the system reads the clock and writes times: Unix seconds and
// milliseconds of the wall clock, and RFC 3339 text in UTC ("Z", never a
// numeric offset) with milliseconds only when they are not zero.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varu::core {

// A calendar date-time with its offset from UTC. Years run from -9999 to 9999.
struct DateTime {
  std::int32_t year = 1970;
  std::uint32_t month = 1;  // 1..12
  std::uint32_t day = 1;    // 1..31
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // east of UTC is positive
  bool operator==(const DateTime&) const = default;
};

// Whole seconds / milliseconds since the Unix epoch of the wall clock; 0 when
// the clock stands before the epoch.
std::uint64_t now_unix_secs();
std::uint64_t now_unix_ms();
// The same for a given instant (what the two above apply to the clock).
std::uint64_t unix_secs_at(std::chrono::system_clock::time_point t);
// A file's time (seconds and nanoseconds since the epoch, as `stat` gives
// it) on the system clock, held within about 126 years of the epoch either
// way: a time far outside can't overflow the clock's nanoseconds, nor the
// difference of two such points.
std::chrono::system_clock::time_point file_time_point(std::int64_t secs, std::int64_t nanos);
std::uint64_t unix_ms_at(std::chrono::system_clock::time_point t);

// "YYYY-MM-DDTHH:MM:SS[.fff]Z" of `t` converted to UTC, everything below the
// millisecond dropped and trailing zeros of the fraction removed. Empty when
// the UTC year is outside 0..9999.
std::string format_rfc3339(const DateTime& t);
std::string now_rfc3339();

// RFC 3339 text of a millisecond count; counts at or past the year 10000 give
// the epoch's text.
std::string rfc3339_from_unix_ms(std::uint64_t ms);
// RFC 3339 text of a second count; nothing outside -9999-01-01 .. 9999-12-31,
// and the empty text before the year 0.
std::optional<std::string> rfc3339_from_unix_secs(std::int64_t secs);

// Reads a full RFC 3339 date-time ("T" or "t", then "Z", "z" or "+hh:mm" /
// "-hh:mm"), fractions of any length; nothing when the text is not one or
// names an impossible date or time.
std::optional<DateTime> parse_rfc3339(std::string_view text);

// The instant of `t` as milliseconds since the epoch (negative before it),
// the part below the millisecond dropped.
std::int64_t unix_ms_of(const DateTime& t);

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace varu::core
