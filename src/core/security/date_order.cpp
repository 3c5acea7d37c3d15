/*
 * Reads a document's RFC 3339 times and places them on one time line, so that times with different
 * offsets compare by moment. document_period builds on document_time and instant_of, while utc_now
 * goes the other way, from the system clock through an Instant to calendar fields.
 */
#include "core/security/date_order.h"

#include <fmt/format.h>

#include <chrono>

namespace varu::core::security {

TextResult<DateTime> document_time(std::string_view text) {
  if (auto t = parse_rfc3339(text)) return *t;
  return std::unexpected(fmt::format("\"{}\" isn't an RFC 3339 time ({})", text, "not a full date-time with an offset"));
}

// Stops at the first fault, so when both texts are bad only issued is reported. Equal times are
// refused as well.
TextResult<Period> document_period(std::string_view issued, std::string_view expires,
                                                   std::string_view not_later) {
  auto i = document_time(issued);
  if (!i) return std::unexpected(fmt::format("issued: {}", i.error()));
  auto e = document_time(expires);
  if (!e) return std::unexpected(fmt::format("expires: {}", e.error()));
  if (instant_of(*e) <= instant_of(*i)) return std::unexpected(std::string(not_later));
  return Period{*i, *e};
}

Instant instant_of(const DateTime& t) { return {unix_ms_of(t), t.nanosecond % 1'000'000}; }

Instant now_instant() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::int64_t ms = ns / 1'000'000;
  std::int64_t rest = ns % 1'000'000;
  // Division rounds toward zero, so a time before 1970 needs a step down to keep the rest in 0 to
  // 999'999: -1 ns becomes ms -1 and rest 999'999.
  if (rest < 0) {
    rest += 1'000'000;
    --ms;
  }
  return {ms, static_cast<std::uint32_t>(rest)};
}

}  // namespace varu::core::security

namespace varu::core::security {

DateTime utc_now() {
  const Instant now = now_instant();
  std::int64_t secs = now.ms / 1000;
  std::int64_t ms = now.ms % 1000;
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t rest = secs % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since the epoch (proleptic Gregorian calendar).
  const std::int64_t z = days + 719468;
  // Years here start on 1 March, which puts the leap day last. Day 0 gives z 719468, era 4, doe
  // 135080, yoe 369, doy 306 and mp 10, hence 1 January, and 369 + 1600 + 1 = 1970.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint32_t>(z - era * 146097);
  const std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint32_t mp = (5 * doy + 2) / 153;
  DateTime t;
  t.day = doy - (153 * mp + 2) / 5 + 1;
  t.month = mp < 10 ? mp + 3 : mp - 9;
  t.year = static_cast<std::int32_t>(static_cast<std::int64_t>(yoe) + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<std::uint32_t>(rest / 3600);
  t.minute = static_cast<std::uint32_t>(rest % 3600 / 60);
  t.second = static_cast<std::uint32_t>(rest % 60);
  t.nanosecond = static_cast<std::uint32_t>(ms) * 1'000'000 + now.sub_ms_nanos;
  return t;
}

}  // namespace varu::core::security
