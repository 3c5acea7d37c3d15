// The download policy and the plain decisions of one attempt: how a status
// is classed, whether a range answer fits, how long to wait before the next
// attempt.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/http/client.h"

namespace varu::core {

struct DownloadPolicy {
  std::chrono::milliseconds base_delay{500};
  std::chrono::milliseconds max_delay{30'000};
  std::size_t concurrency = 24;  // stored as at least 1
  std::uint64_t resume_threshold = 8'388'608;
  std::uint32_t attempts = 3;  // per URL
  bool operator==(const DownloadPolicy&) const = default;
};

enum class AttemptClass { Pass, Retry, NextUrl };

// 2xx passes; 408, 429 and 5xx are retried; anything else moves on to the
// next URL.
AttemptClass classify_status(std::uint16_t status);

// A 206 whose Content-Range ("bytes N-...") starts exactly at `offset`.
bool range_honoured(const HttpHead& head, std::uint64_t offset);

// The Retry-After hint: whole seconds, or an RFC 2822 date (zero when it
// has passed); nothing when absent or unreadable.
std::optional<std::chrono::milliseconds> retry_after_hint(const HttpHead& head,
                                                          std::chrono::system_clock::time_point now);

// Seconds since the epoch of an RFC 2822 date-time ("Tue, 15 Nov 1994
// 08:12:31 GMT", numeric zones too); nothing when it doesn't parse.
std::optional<std::int64_t> parse_rfc2822(std::string_view text);

// The sleep after attempt `n` (1-based): the hint capped by `max_delay`, or
// base * 2^(n-1) plus up to half of that again as jitter, capped.
std::chrono::milliseconds retry_delay(const DownloadPolicy& policy, std::uint32_t n,
                                      std::optional<std::chrono::milliseconds> hint);

}  // namespace varu::core
