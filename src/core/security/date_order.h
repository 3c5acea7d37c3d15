// Instants of RFC 3339 date-times, compared across offsets.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/util/time.h"

namespace varu::core::security {

// Milliseconds since the epoch and the nanoseconds below them.
struct Instant {
  std::int64_t ms = 0;
  std::uint32_t sub_ms_nanos = 0;
  auto operator<=>(const Instant&) const = default;
};

Instant instant_of(const DateTime& t);
Instant now_instant();
// The current time as a UTC date-time.
DateTime utc_now();

// Parses a document's RFC 3339 time; the error is the sentence
// "\"{}\" isn't an RFC 3339 time ({})" with the text and the reason.
TextResult<DateTime> document_time(std::string_view text);

// A document's `issued` and `expires`, each read with `document_time`
// ("issued: {}" / "expires: {}" around its sentence); `expires` must be
// strictly later, else `not_later` is the error.
struct Period {
  DateTime issued;
  DateTime expires;
};
TextResult<Period> document_period(std::string_view issued, std::string_view expires,
                                                   std::string_view not_later);

}  // namespace varu::core::security
