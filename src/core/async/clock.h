// Clock: the time every wait, sleep, deadline and timer of the runtime reads.
//
// A runtime owns one clock (Runtime::Options::clock): the steady clock in
// production, a ManualClock (manual_clock.h) in tests that move time by
// hand. `Clock::now()` reads the calling thread's clock: its runtime's on the
// runtime's own threads and inside a Runtime::Enter scope, else the steady
// clock. Time points are the steady clock's type, so a deadline is a plain
// value; it means something only on the clock it was read from.
//
// `wall()` is the same clock's idea of the calendar time, so code that keeps
// both an age (Unix seconds) and a delay moves with one clock in a test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace varu::core::async {

namespace detail {

// A borrowed `bool()` callable: the wait's ready condition, without an
// allocation per wait.
class ReadyRef {
 public:
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, ReadyRef>)
  ReadyRef(F& f)  // NOLINT: implicit on purpose
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o) { return static_cast<bool>((*static_cast<F*>(o))()); }) {}
  bool operator()() const { return call_(object_); }

 private:
  void* object_;
  bool (*call_)(void*);
};

}  // namespace detail

class Clock {
 public:
  using rep = std::chrono::steady_clock::rep;
  using period = std::chrono::steady_clock::period;
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr bool is_steady = true;

  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  // The time on this clock.
  virtual time_point read() const = 0;
  // The calendar time on this clock.
  virtual std::chrono::system_clock::time_point wall() const = 0;
  // Waits on `cv`, with `lock` held, until `ready()` is true, `stop` is
  // requested or this clock reaches `deadline`. Gives `ready()`.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
                          time_point deadline, detail::ReadyRef ready) = 0;

  // The calling thread's clock (see above).
  static Clock& current();
  static time_point now() { return current().read(); }
  // The process's steady clock, which every runtime has unless given another.
  static Clock& steady();
};

using Deadline = Clock::time_point;

// The steady clock: real time, real waits.
class SteadyClock final : public Clock {
 public:
  time_point read() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall() const override { return std::chrono::system_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
                  time_point deadline, detail::ReadyRef ready) override {
    return cv.wait_until(lock, std::move(stop), deadline, ready);
  }
};

}  // namespace varu::core::async
