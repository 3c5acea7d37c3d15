/*
 * Tokens are credited on demand: acquire works out the refill from the time that passed since it
 * last got past the pause check, so no timer is needed. pause_for and observe feed answers back
 * in; they can lower the bucket or move the pause later, but not the reverse. The public methods
 * lock the mutex themselves, while pause_until_at_least expects it held.
 */
#include "content/modrinth/limiter.h"

#include <algorithm>

#include "core/util/decimal.h"

namespace varu::content {

MonoDuration seconds_f(double seconds) {
  return std::chrono::duration_cast<MonoDuration>(std::chrono::duration<double>(seconds));
}

Limiter::Limiter(MonoInstant now) : last_refill_(now) {}

std::optional<MonoDuration> Limiter::acquire(MonoInstant now) {
  base::MutexLock lock(mutex_);
  // Returning here leaves last_refill_ alone, so the paused time is credited by the first acquire
  // after the deadline.
  if (pause_until_) {
    if (now < *pause_until_) return *pause_until_ - now;
    pause_until_.reset();
  }
  const double elapsed = now > last_refill_ ? std::chrono::duration<double>(now - last_refill_).count() : 0.0;
  tokens_ = std::min(tokens_ + elapsed * kRefillPerSecond, kCapacity);
  last_refill_ = now;
  if (tokens_ >= 1.0) {
    tokens_ -= 1.0;
    return std::nullopt;
  }
  // With 0.4 tokens left, 0.6 are lacking, which gives 0.6 / 5 = 0.12 s. No token is set aside for
  // the caller, who has to ask again.
  return seconds_f((1.0 - tokens_) / kRefillPerSecond);
}

void Limiter::pause_until_at_least(MonoInstant deadline) {
  if (!pause_until_ || *pause_until_ < deadline) pause_until_ = deadline;
}

void Limiter::pause_for(MonoInstant now, MonoDuration wait) {
  base::MutexLock lock(mutex_);
  pause_until_at_least(now + wait);
  tokens_ = 0.0;
}

void Limiter::observe(MonoInstant now, const core::HttpHeaders& headers) {
  const auto remaining = header_u64(headers, "x-ratelimit-remaining");
  if (!remaining) return;
  base::MutexLock lock(mutex_);
  tokens_ = std::min(tokens_, static_cast<double>(*remaining));
  // This test also keeps the unsigned subtraction from wrapping. With 5 remaining, the 15 lacking
  // make a pause of 3 s.
  if (*remaining < kLowWater)
    pause_until_at_least(now + seconds_f(static_cast<double>(kLowWater - *remaining) / kRefillPerSecond));
}

double Limiter::tokens() const {
  base::MutexLock lock(mutex_);
  return tokens_;
}

std::optional<MonoInstant> Limiter::pause_until() const {
  base::MutexLock lock(mutex_);
  return pause_until_;
}

std::optional<std::uint64_t> header_u64(const core::HttpHeaders& headers, std::string_view name) {
  const auto raw = core::find_header(headers, name);
  if (!raw) return std::nullopt;
  std::string_view v = *raw;
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return std::nullopt;
  }
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  return core::parse_decimal<std::uint64_t>(v);
}

}  // namespace varu::content
