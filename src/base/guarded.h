// `Guarded<T>`: one value and the one lock that guards it, for the common
// case of a member that needs a lock of its own and nothing more. The value
// is reachable only with its lock held: through `with`, a copy (`get`), a
// replacement (`set`, `exchange`) or a `Locked` holder for a few steps in a
// row. Hold it for a read, a copy or a swap: never across a wait or I/O,
// and never while taking another lock that someone may hold while taking
// this one.
//
// Where two locks must be taken in a fixed order, or one lock guards
// several members, use a `base::Mutex` with `VARU_GUARDED_BY` and
// `VARU_ACQUIRED_BEFORE` instead (base/thread_annotations.h).
#pragma once

#include <utility>

#include "base/thread_annotations.h"

namespace varu::base {

template <class T>
class Guarded {
 public:
  // Holds the lock for its life and reaches the value meanwhile.
  template <class V>
  class Holder {
   public:
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() VARU_NO_THREAD_SAFETY_ANALYSIS { mutex_.unlock(); }

    V& operator*() const { return value_; }
    V* operator->() const { return &value_; }

   private:
    friend class Guarded;
    Holder(Mutex& m, V& v) VARU_NO_THREAD_SAFETY_ANALYSIS : mutex_(m), value_(v) { mutex_.lock(); }

    Mutex& mutex_;
    V& value_;
  };
  using Locked = Holder<T>;
  using ConstLocked = Holder<const T>;

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  template <class... A>
  explicit Guarded(std::in_place_t, A&&... args) : value_(std::forward<A>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Calls `f(value)` with the lock held and gives what `f` returns. `f`
  // must not keep a reference to the value past its return.
  template <class F>
  decltype(auto) with(F&& f) {
    MutexLock lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    MutexLock lock(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }

  // A copy of the value.
  T get() const {
    MutexLock lock(mutex_);
    return value_;
  }
  // Replaces the value; the old one is destroyed after the lock is given
  // back.
  void set(T value) { [[maybe_unused]] T old = exchange(std::move(value)); }
  // Replaces the value and gives the old one.
  T exchange(T value) {
    MutexLock lock(mutex_);
    return std::exchange(value_, std::move(value));
  }

  // The lock for the holder's life (C++17 guaranteed elision: no move).
  Locked lock() VARU_NO_THREAD_SAFETY_ANALYSIS { return Locked(mutex_, value_); }
  ConstLocked lock() const VARU_NO_THREAD_SAFETY_ANALYSIS { return ConstLocked(mutex_, value_); }

 private:
  mutable Mutex mutex_;
  T value_ VARU_GUARDED_BY(mutex_){};
};

}  // namespace varu::base
