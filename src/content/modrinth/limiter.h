// The request limiter shared by every Modrinth request of one client: a
// token bucket of 300 requests refilled at 5 a second, a pause that holds
// every request back until a deadline (after a 429), and the answers'
// `x-ratelimit-remaining`, which lowers the bucket and, when fewer than 20
// requests remain, adds a short pause.
//
// Times are monotonic instants handed in by the caller, so the limiter is a
// pure computation under its own mutex: it never sleeps and never takes
// another lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/thread_annotations.h"
#include "core/http/client.h"

namespace varu::content {

using MonoInstant = std::chrono::steady_clock::time_point;
using MonoDuration = std::chrono::steady_clock::duration;

class Limiter {
 public:
  static constexpr double kCapacity = 300.0;
  static constexpr double kRefillPerSecond = 5.0;
  static constexpr std::uint64_t kLowWater = 20;

  // A full bucket, no pause, last refilled at `now`.
  explicit Limiter(MonoInstant now);

  // Takes a token (nothing: the request may start) or tells how long to wait
  // before asking again. During a pause the bucket is left as it is.
  std::optional<MonoDuration> acquire(MonoInstant now);
  // Holds every request back until `now` + `wait` (a later deadline already
  // set stays) and empties the bucket.
  void pause_for(MonoInstant now, MonoDuration wait);
  // Applies an answer's `x-ratelimit-remaining`, when it holds a number.
  void observe(MonoInstant now, const core::HttpHeaders& headers);

  // For tests and logs.
  double tokens() const;
  std::optional<MonoInstant> pause_until() const;

 private:
  void pause_until_at_least(MonoInstant deadline) VARU_REQUIRES(mutex_);

  mutable base::Mutex mutex_;
  std::optional<MonoInstant> pause_until_ VARU_GUARDED_BY(mutex_);
  double tokens_ VARU_GUARDED_BY(mutex_) = kCapacity;
  MonoInstant last_refill_ VARU_GUARDED_BY(mutex_);
};

// A header's first value as an unsigned number: visible ASCII and tabs only,
// white space trimmed, one optional leading "+", then decimal digits that fit
// 64 bits. Anything else, or no such header, gives nothing.
std::optional<std::uint64_t> header_u64(const core::HttpHeaders& headers, std::string_view name);

// Seconds as a duration of the monotonic clock.
MonoDuration seconds_f(double seconds);

}  // namespace varu::content
