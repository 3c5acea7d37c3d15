#include "core/security/date_order.h"

#include <fmt/format.h>

#include <chrono>

namespace varu::core::security {

std::expected<DateTime, std::string> document_time(std::string_view text) {
  if (auto t = parse_rfc3339(text)) return *t;
  return std::unexpected(fmt::format("\"{}\" isn't an RFC 3339 time ({})", text, "not a full date-time with an offset"));
}

std::expected<Period, std::string> document_period(std::string_view issued, std::string_view expires,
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
  if (rest < 0) {
    rest += 1'000'000;
    --ms;
  }
  return {ms, static_cast<std::uint32_t>(rest)};
}

}  // namespace varu::core::security
