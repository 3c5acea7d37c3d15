/*
 * Both kinds of wait here run detail::wait_until with a private mutex and condition variable and a
 * condition that is never true, so only a token or a deadline ends them. The callers then turn
 * that outcome into their own result.
 */
#include "core/async/wait.h"

#include <vector>

namespace varu::core::async {

std::string_view wait_error_text(WaitError e) {
  switch (e) {
    case WaitError::Cancelled: return "cancelled";
    case WaitError::TimedOut: return "timed out";
    case WaitError::Closed: return "closed";
    case WaitError::Abandoned: return "abandoned";
  }
  return "unknown";
}

namespace {

Until limit(const std::optional<CancelToken>& token, std::optional<Deadline> deadline) {
  if (token && deadline) return Until(*token, *deadline);
  if (token) return Until(*token);
  if (deadline) return Until(*deadline);
  return Until::forever();
}

}  // namespace

std::expected<void, WaitError> sleep_until(Deadline deadline, const std::optional<CancelToken>& token) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  auto r = detail::wait_until(lock, cv, limit(token, deadline), [] { return false; });
  // Reaching the deadline is what a sleep is for, so it counts as success; a token already
  // cancelled still gives Cancelled, even when the deadline has passed.
  if (!r && r.error() == WaitError::TimedOut) return {};
  return r;
}

std::expected<void, WaitError> sleep_for(Clock::duration d, const std::optional<CancelToken>& token) {
  return sleep_until(deadline_after(d), token);
}

Waited<std::size_t> wait_first(std::span<const CancelToken> events, const Until& until) {
  auto first = [&]() -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i].is_cancelled()) return i;
    return std::nullopt;
  };
  if (auto i = first()) return *i;
  std::vector<CancelToken> all(events.begin(), events.end());
  // Merging the limit's token with the events lets one wait wake for either.
  if (until.token()) all.push_back(*until.token());
  CancelToken any = CancelToken::any_of(all);
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  auto r = detail::wait_until(lock, cv, limit(any, until.deadline()), [] { return false; });
  // The events are looked at again before the limit, so one cancelled together with the limit's
  // token or at the deadline still yields its index.
  if (auto i = first()) return *i;
  if (until.is_cancelled()) return std::unexpected(WaitError::Cancelled);
  if (!r && r.error() == WaitError::Cancelled) return std::unexpected(WaitError::Cancelled);
  return std::unexpected(WaitError::TimedOut);
}

}  // namespace varu::core::async
