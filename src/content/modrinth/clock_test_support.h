// A clock for the Modrinth client's tests: time stands still until a wait
// on it moves it on by exactly the time waited (at once, without waiting in
// real time), and every such wait is recorded as a sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "content/modrinth/limiter.h"
#include "core/async/clock.h"

namespace varu::content {

class SteppingClock final : public core::async::Clock {
 public:
  time_point read() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  std::chrono::system_clock::time_point wall() const override {
    std::lock_guard lock(mutex_);
    return std::chrono::system_clock::time_point(std::chrono::hours(490'000)) + (now_ - kStart);
  }

  bool wait_until(std::unique_lock<std::mutex>& waiter, std::condition_variable_any&, std::stop_token stop,
                  time_point deadline, core::async::detail::ReadyRef ready) override {
    if (ready()) return true;
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(deadline > now_ ? deadline - now_ : duration::zero());
      hook = std::exchange(on_next_sleep_, nullptr);
    }
    // Runs before time moves: what it does happens "during" the sleep. The
    // waiter's own lock is let go meanwhile, as a real wait would.
    if (hook) {
      waiter.unlock();
      hook();
      waiter.lock();
    }
    if (ready()) return true;
    if (stop.stop_requested()) return false;
    {
      std::lock_guard lock(mutex_);
      if (deadline > now_) now_ = deadline;
    }
    return ready();
  }

  void advance(MonoDuration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }

  std::vector<MonoDuration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  void clear_sleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
  }

  // Runs `fn` once, inside the next sleep.
  void on_next_sleep(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    on_next_sleep_ = std::move(fn);
  }

 private:
  static constexpr time_point kStart{std::chrono::hours(1000)};

  mutable std::mutex mutex_;
  time_point now_ = kStart;
  std::vector<MonoDuration> sleeps_;
  std::function<void()> on_next_sleep_;
};

}  // namespace varu::content
