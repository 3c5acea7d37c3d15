/*
 * Decides whether a request may go now, first by the block and then by a sliding 60 s window, and
 * turns a refusal into the user's error. All kinds share the window, so a request of one kind uses
 * up room for the others.
 */
#include "online/minetric/pacing.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/retry_after.h"

namespace varu::online {

namespace {
using core::async::Clock;
using namespace std::chrono_literals;
}  // namespace

std::optional<Clock::duration> minetric_rate_limit(MinetricPacer& pacer, FetchKind kind, Clock::time_point now) {
  if (pacer.blocked_until) {
    if (*pacer.blocked_until > now) return *pacer.blocked_until - now;
    pacer.blocked_until.reset();
  }
  // The cast cuts off fractions, so an age of 59.5 s still counts and 60 s doesn't. Oldest-first
  // order lets the loop stop at the first recent entry.
  while (!pacer.window.empty() &&
         std::chrono::duration_cast<std::chrono::seconds>(now - pacer.window.front()) >= 60s)
    pacer.window.pop_front();
  const std::size_t limit = fetch_kind_limit(kind);
  if (pacer.window.size() < limit) {
    pacer.window.push_back(now);
    return std::nullopt;
  }
  // This is the entry that must expire before fewer than `limit` remain. With 9 entries and a
  // limit of 8 it is index 1; at 30 s old, the wait is 30 s.
  const Clock::time_point counted = pacer.window[pacer.window.size() - limit];
  Clock::duration wait = 60s - (now - counted);
  if (wait < Clock::duration::zero()) wait = Clock::duration::zero();
  if (wait <= 1s) wait = 1s;
  return wait;
}

void minetric_block_until(MinetricPacer& pacer, Clock::duration wait, Clock::time_point now) {
  const Clock::time_point candidate = now + wait;
  if (!pacer.blocked_until || *pacer.blocked_until < candidate) pacer.blocked_until = candidate;
}

std::uint64_t retry_after(const core::HttpHead& answer) {
  const auto value = answer.header("Retry-After");
  if (!value) return 60;
  // A number out of range is clamped, so 0 becomes 1 and 601 becomes 600.
  const auto seconds = core::retry_after_delay_seconds(*value);
  if (!seconds) return 60;
  return std::clamp<std::uint64_t>(*seconds, 1, 600);
}

core::CoreError minetric_rate_limited_error(Clock::duration wait) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(wait);
  // Any fraction rounds up, so 30.5 s is told as 31 and a retry at that time isn't too early.
  std::int64_t seconds = whole.count() + (wait > whole ? 1 : 0);
  seconds = std::max<std::int64_t>(seconds, 1);
  return core::CoreError::area(
      "minetric_rate_limited",
      fmt::format("Minetric answers 10 requests a minute from each computer. Try again in {} s.", seconds),
      {core::Param{"seconds", seconds}});
}

}  // namespace varu::online
