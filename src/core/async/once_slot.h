// OnceSlot<T>: a value set at most once, read without a lock.
//
// The first `set` stores its value; a `set` that arrives while the first is
// storing waits for it, then is dropped, as is every later one. `get` gives
// the stored value or null, and never blocks.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace varu::core::async {

template <class T>
class OnceSlot {
 public:
  OnceSlot() = default;
  OnceSlot(const OnceSlot&) = delete;
  OnceSlot& operator=(const OnceSlot&) = delete;

  // Stores `v` when the slot is empty; true when this call stored it.
  bool set(T v) {
    if (ready_.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(storing_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(v));
    ready_.store(true, std::memory_order_release);
    return true;
  }

  // The stored value, making it with `make` when the slot is empty. A `make`
  // that throws leaves the slot empty, and the next call makes it again.
  // (Not std::call_once: an exception out of its callable leaves the flag
  // stuck under ThreadSanitizer's pthread_once, and every later call hangs.)
  template <class F>
  const T& get_or_init(F&& make) {
    if (ready_.load(std::memory_order_acquire)) return *value_;
    std::lock_guard lock(storing_);
    if (!ready_.load(std::memory_order_relaxed)) {
      value_.emplace(std::forward<F>(make)());
      ready_.store(true, std::memory_order_release);
    }
    return *value_;
  }

  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  // Held while a value is stored; a reader that saw `ready_` needs none.
  std::mutex storing_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

}  // namespace varu::core::async
