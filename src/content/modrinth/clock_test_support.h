// A clock for the Modrinth client's tests: time stands still until a sleep
// moves it on by exactly the time slept, and every sleep is recorded.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "content/modrinth/clock.h"

namespace varu::content {

class ManualClock final : public ModrinthClock {
 public:
  MonoInstant now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  bool sleep(MonoDuration d, const std::optional<core::async::CancelToken>& cancel) const override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(d);
      hook = std::exchange(on_next_sleep_, nullptr);
    }
    // Runs before time moves: what it does happens "during" the sleep.
    if (hook) hook();
    if (cancel && cancel->is_cancelled()) return false;
    std::lock_guard lock(mutex_);
    now_ += d;
    return true;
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
  mutable std::mutex mutex_;
  mutable MonoInstant now_{std::chrono::hours(1000)};
  mutable std::vector<MonoDuration> sleeps_;
  mutable std::function<void()> on_next_sleep_;
};

}  // namespace varu::content
