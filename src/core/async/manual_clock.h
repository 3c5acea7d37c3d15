// ManualClock: a clock that stands still until a test moves it.
//
// Install one in a runtime (Runtime::Options::clock) and every wait, sleep,
// deadline, Interval and timer of that runtime's threads follows it:
// `advance` moves the time and ends at once each wait whose deadline it
// passed, and the runtime's timer thread hands the timers now due to the
// workers. Nothing wakes on real time. The calendar time moves with it.
//
// `await_waiting` lets a test wait (for an event, bounded in real time) until
// n waits with a deadline are blocked on the clock, so that an advance lands
// after the deadline it should pass was read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>

#include "core/async/clock.h"

namespace varu::core::async {

class ManualClock final : public Clock {
 public:
  // Starts far from the steady clock's zero, and on a fixed calendar time
  // (2026-01-01T00:00:00Z), so that a test reads the same times each run.
  ManualClock();
  ManualClock(time_point start, std::chrono::system_clock::time_point wall_start);

  time_point read() const override;
  std::chrono::system_clock::time_point wall() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
                  time_point deadline, detail::ReadyRef ready) override;

  // Moves the time on by `d` (not backwards) and wakes the waits it passed.
  void advance(duration d);
  // Moves the time to `t` if that is ahead.
  void advance_to(time_point t);

  // The waits with a deadline blocked on this clock now.
  std::size_t waiting() const;
  // Waits in real time, at most `bound`, until at least `n` waits are
  // blocked on this clock. False when the bound passed first.
  bool await_waiting(std::size_t n, std::chrono::steady_clock::duration bound) const;
  // Waits in real time, at most `bound`, until a wait blocked on this clock
  // has the deadline `t`. False when the bound passed first.
  bool await_deadline(time_point t, std::chrono::steady_clock::duration bound) const;
  // The earliest deadline a blocked wait has.
  std::optional<time_point> next_deadline() const;

 private:
  // The waits not yet woken; under the mutex.
  std::size_t blocked() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  time_point now_;
  std::chrono::system_clock::time_point wall_start_;
  time_point start_;
  // The blocked waits by deadline; each one's source ends its wait.
  std::multimap<time_point, std::stop_source*> waits_;
};

}  // namespace varu::core::async
