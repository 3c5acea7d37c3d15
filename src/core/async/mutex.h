// Mutex<T> and RwLock<T>: locks for waits that may take long, served in
// arrival order, with owned guards.
//
// Both guard a value of their own. Lock requests are queued FIFO: a writer
// waiting on an RwLock holds back the readers that came after it, and no
// waiter is passed by a later one. Every lock takes an Until. A guard keeps
// the lock's state alive, so it may outlive the Mutex/RwLock object, and it
// unlocks when destroyed (or `unlock`ed). Not re-entrant.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "core/async/semaphore.h"

namespace varu::core::async {

namespace detail {

template <class T>
struct Guarded {
  template <class... A>
  Guarded(std::size_t permits, A&&... args) : queue(permits), value(std::forward<A>(args)...) {}
  PermitQueue queue;
  T value;
};

// A guard: the permits it holds and the value they give access to.
template <class T, class Ref>
class Guard {
 public:
  Guard(std::shared_ptr<Guarded<T>> g, std::size_t n)
      : permit_(std::shared_ptr<PermitQueue>(g, &g->queue), n), g_(std::move(g)) {}
  Ref& operator*() const { return g_->value; }
  Ref* operator->() const { return &g_->value; }
  bool owns_lock() const { return permit_.count() != 0; }
  void unlock() {
    permit_.release();
    g_.reset();
  }

 private:
  Permit permit_;
  std::shared_ptr<Guarded<T>> g_;
};

}  // namespace detail

template <class T>
using MutexGuard = detail::Guard<T, T>;
template <class T>
using ReadGuard = detail::Guard<T, const T>;
template <class T>
using WriteGuard = detail::Guard<T, T>;

template <class T>
class Mutex {
 public:
  template <class... A>
  explicit Mutex(A&&... args) : g_(std::make_shared<detail::Guarded<T>>(1, std::forward<A>(args)...)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  Waited<MutexGuard<T>> lock(const Until& until) {
    auto r = g_->queue.acquire(1, until);
    if (!r) return std::unexpected(r.error());
    return MutexGuard<T>(g_, 1);
  }
  std::optional<MutexGuard<T>> try_lock() {
    if (!g_->queue.try_acquire(1)) return std::nullopt;
    return MutexGuard<T>(g_, 1);
  }
  // Lock requests waiting now.
  std::size_t waiting() const { return g_->queue.waiting(); }
  // True while a guard holds the lock, whoever's it is: for checks that a
  // caller took it.
  bool is_locked() const { return g_->queue.available() == 0; }

 private:
  std::shared_ptr<detail::Guarded<T>> g_;
};

template <class T>
class RwLock {
 public:
  // Readers at once at most; a writer takes them all.
  static constexpr std::size_t max_readers = std::size_t{1} << 30;

  template <class... A>
  explicit RwLock(A&&... args)
      : g_(std::make_shared<detail::Guarded<T>>(max_readers, std::forward<A>(args)...)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  Waited<ReadGuard<T>> read(const Until& until) { return take<ReadGuard<T>>(1, until); }
  Waited<WriteGuard<T>> write(const Until& until) { return take<WriteGuard<T>>(max_readers, until); }
  std::optional<ReadGuard<T>> try_read() { return try_take<ReadGuard<T>>(1); }
  std::optional<WriteGuard<T>> try_write() { return try_take<WriteGuard<T>>(max_readers); }
  std::size_t waiting() const { return g_->queue.waiting(); }

 private:
  template <class G>
  Waited<G> take(std::size_t n, const Until& until) {
    auto r = g_->queue.acquire(n, until);
    if (!r) return std::unexpected(r.error());
    return G(g_, n);
  }
  template <class G>
  std::optional<G> try_take(std::size_t n) {
    if (!g_->queue.try_acquire(n)) return std::nullopt;
    return G(g_, n);
  }

  std::shared_ptr<detail::Guarded<T>> g_;
};

}  // namespace varu::core::async
