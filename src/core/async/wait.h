// The limits every wait of this runtime takes, and the outcomes it gives.
//
// Every deadline here is read from, and waited on by, the calling thread's
// clock (clock.h).
//
// `Until` bounds a wait by a CancelToken, a deadline, both, or (spelled out
// on purpose) nothing: `Until::forever()`. A wait gives `Waited<T>`: the value,
// or why it stopped (cancelled, timed out, the other side closed, or the task
// waited on was abandoned). Cancellation is seen at once, not at a poll.
// `sleep_until`/`sleep_for` are plain deadline waits; `wait_first` waits for
// the first of several tokens. BlockingScope marks a thread waiting in one
// of the runtime's own waits; nothing else holds it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

#include "core/async/cancel_token.h"
#include "core/async/clock.h"

namespace varu::core::async {

// Now plus `d`, saturated at the furthest time the clock holds.
inline Deadline deadline_after(Clock::duration d) {
  const Deadline now = Clock::now();
  return d > Deadline::max() - now ? Deadline::max() : now + d;
}

enum class WaitError {
  Cancelled,  // the wait's token was cancelled
  TimedOut,   // the wait's deadline passed
  Closed,     // the other side is gone (a dropped sender, a closed semaphore)
  Abandoned,  // the awaited task ended without a result (a fault, or shutdown)
};

std::string_view wait_error_text(WaitError e);

template <class T>
using Waited = std::expected<T, WaitError>;

// What bounds one wait. Holds a copy of the token, so a temporary is fine.
class Until {
 public:
  Until(const CancelToken& token) : token_(token) {}  // NOLINT: implicit on purpose
  Until(Deadline deadline) : deadline_(deadline) {}   // NOLINT
  Until(const CancelToken& token, Deadline deadline) : token_(token), deadline_(deadline) {}
  Until(const CancelToken& token, Clock::duration timeout) : token_(token), deadline_(deadline_after(timeout)) {}
  static Until forever() { return Until(); }
  static Until timeout(Clock::duration d) { return Until(deadline_after(d)); }

  const std::optional<CancelToken>& token() const { return token_; }
  const std::optional<Deadline>& deadline() const { return deadline_; }
  bool is_cancelled() const { return token_ && token_->is_cancelled(); }

 private:
  Until() = default;
  std::optional<CancelToken> token_;
  std::optional<Deadline> deadline_;
};

class ThreadPool;

// Marks the calling thread as blocked for its lifetime, so that a worker pool
// starts a stand-in thread meanwhile (see thread_pool.h). Every wait of this
// runtime does it. Does nothing off the pools. Other blocking calls don't
// belong on a worker at all (blocking.h).
class BlockingScope {
 public:
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  ThreadPool* pool_;
};

namespace detail {

// Waits on `cv` (with `lock` held) until `ready()` is true or `until` stops
// the wait. `ready` is checked first, so a ready condition wins over a
// cancellation that came at the same time.
template <class Pred>
std::expected<void, WaitError> wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                                          const Until& until, Pred ready) {
  if (ready()) return {};
  if (until.is_cancelled()) return std::unexpected(WaitError::Cancelled);
  Clock& clock = Clock::current();
  if (until.deadline() && clock.read() >= *until.deadline()) return std::unexpected(WaitError::TimedOut);
  BlockingScope blocked;
  std::stop_token st = until.token() ? until.token()->stop_token() : std::stop_token();
  bool ok = until.deadline() ? clock.wait_until(lock, cv, st, *until.deadline(), ready) : cv.wait(lock, st, ready);
  if (ok) return {};
  return std::unexpected(st.stop_requested() ? WaitError::Cancelled : WaitError::TimedOut);
}

}  // namespace detail

// Sleeps until the deadline; stops early (Cancelled) when the token fires.
std::expected<void, WaitError> sleep_until(Deadline deadline, const std::optional<CancelToken>& token = {});
std::expected<void, WaitError> sleep_for(Clock::duration d, const std::optional<CancelToken>& token = {});

// Waits until one of `events` is cancelled and gives the index of the first
// one found cancelled (the lowest index when several are).
Waited<std::size_t> wait_first(std::span<const CancelToken> events, const Until& until);

}  // namespace varu::core::async
