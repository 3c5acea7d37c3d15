// Semaphore: counting permits, handed out in arrival order, as owned Permits.
//
// Waiters queue FIFO: a waiter is served before anyone who came after it,
// and try_acquire never jumps a queue. A Permit gives its permits back when
// it is destroyed (or `release`d), and keeps the semaphore's state alive, so
// it may outlive every Semaphore handle. Copies of a Semaphore share one
// state. `close` wakes every waiter with Closed and refuses later acquires.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/async/wait.h"

namespace varu::core::async {

namespace detail {

// The FIFO permit queue behind Semaphore, Mutex and RwLock.
class PermitQueue {
 public:
  explicit PermitQueue(std::size_t permits) : permits_(permits) {}
  std::expected<void, WaitError> acquire(std::size_t n, const Until& until);
  bool try_acquire(std::size_t n);
  void release(std::size_t n);
  void close();
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::size_t n;
    bool granted = false;
  };
  void grant_locked();

  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::size_t permits_;
  bool closed_ = false;
  std::list<Waiter> queue_;  // granted waiters stay until they wake
  std::size_t waiting_ = 0;   // waiters in the queue not yet served
};

}  // namespace detail

class Permit {
 public:
  Permit() = default;
  Permit(std::shared_ptr<detail::PermitQueue> q, std::size_t n) : q_(std::move(q)), n_(n) {}
  Permit(Permit&& o) noexcept : q_(std::move(o.q_)), n_(std::exchange(o.n_, 0)) {}
  Permit& operator=(Permit&& o) noexcept {
    if (this != &o) {
      release();
      q_ = std::move(o.q_);
      n_ = std::exchange(o.n_, 0);
    }
    return *this;
  }
  ~Permit() { release(); }

  std::size_t count() const { return n_; }
  // Gives the permits back now.
  void release() {
    if (q_ && n_) q_->release(n_);
    q_.reset();
    n_ = 0;
  }

 private:
  std::shared_ptr<detail::PermitQueue> q_;
  std::size_t n_ = 0;
};

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);

  Waited<Permit> acquire(const Until& until) { return acquire_many(1, until); }
  Waited<Permit> acquire_many(std::size_t n, const Until& until);
  std::optional<Permit> try_acquire(std::size_t n = 1);

  void add_permits(std::size_t n);
  void close();
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::PermitQueue> q_;
};

}  // namespace varu::core::async
