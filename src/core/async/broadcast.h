// A broadcast channel of fixed capacity: any number of senders and
// receivers; every receiver sees, in order, every value sent after it
// subscribed.
//
// Senders never wait. The channel holds the newest `capacity` values; a
// receiver that falls further behind loses the oldest ones and is told how
// many (`BroadcastLagged`) on its next receive, then goes on with the oldest
// value the channel still holds. A value sent while no receiver exists is
// dropped. When the last sender is gone the channel is closed: receivers
// still get what they haven't read, then `WaitError::Closed`.
//
// Values are copied out to each receiver, so carry a shared pointer to an
// immutable value when it is large. A held value is let go once every
// receiver that was there when it was sent has read it (or left), so a
// large value doesn't stay alive until newer ones push it out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/async/wait.h"

namespace varu::core::async {

// This receiver fell behind and lost `missed` values.
struct BroadcastLagged {
  std::uint64_t missed = 0;
  bool operator==(const BroadcastLagged&) const = default;
};

template <class T>
using BroadcastItem = std::variant<T, BroadcastLagged>;

namespace detail {
template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : capacity(cap == 0 ? 1 : cap), ring(capacity) {}
  std::mutex mutex;
  std::condition_variable_any cv;
  const std::size_t capacity;
  struct Slot {
    std::optional<T> value;
    std::size_t unread = 0;  // receivers yet to read it
  };
  std::vector<Slot> ring;  // value number n sits at n % capacity
  std::uint64_t next = 0;              // the number the next value sent gets
  std::uint64_t oldest = 0;            // the oldest number still held (== next when none)
  std::size_t senders = 0;
  std::size_t receivers = 0;
  bool closed = false;
};
}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      leave();
      s_ = std::move(o.s_);
      next_ = o.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { leave(); }

  // Waits for the next value, or tells how many were lost before it.
  // Closed once the channel is closed and everything sent has been read.
  Waited<BroadcastItem<T>> recv(const Until& until) {
    std::unique_lock lock(s_->mutex);
    auto r = detail::wait_until(lock, s_->cv, until, [&] { return next_ < s_->next || s_->closed; });
    if (!r) return std::unexpected(r.error());
    if (next_ >= s_->next) return std::unexpected(WaitError::Closed);
    if (next_ < s_->oldest) {
      const std::uint64_t missed = s_->oldest - next_;
      next_ = s_->oldest;
      return BroadcastLagged{missed};
    }
    auto& slot = s_->ring[next_ % s_->capacity];
    ++next_;
    if (--slot.unread > 0) return *slot.value;
    T value = std::move(*slot.value);
    slot.value.reset();
    return value;
  }

  // How many values were sent that this receiver hasn't read or lost yet.
  std::uint64_t pending() const {
    std::lock_guard lock(s_->mutex);
    return s_->next - next_;
  }

 private:
  template <class U>
  friend class BroadcastSender;
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    ++s_->receivers;
    next_ = s_->next;
  }
  void leave() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      if (--s_->receivers == 0) {
        // Nobody can read what is held any more: let it go now.
        for (auto& slot : s_->ring) slot = {};
        s_->oldest = s_->next;
      } else {
        // What this receiver would still have read.
        for (std::uint64_t n = std::max(next_, s_->oldest); n < s_->next; ++n) {
          auto& slot = s_->ring[n % s_->capacity];
          if (--slot.unread == 0) slot.value.reset();
        }
      }
    }
    // Only after the lock is let go: this may be the state's last owner.
    s_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> s_;
  std::uint64_t next_ = 0;
};

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity)
      : s_(std::make_shared<detail::BroadcastState<T>>(capacity)) {
    s_->senders = 1;
  }
  BroadcastSender(const BroadcastSender& o) : s_(o.s_) {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  BroadcastSender(BroadcastSender&& o) noexcept : s_(std::move(o.s_)) {}
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~BroadcastSender() { close(); }

  // Sends a value to every receiver; returns how many receivers there are
  // (0: the value was dropped).
  std::size_t send(T value) {
    if (!s_) return 0;
    std::lock_guard lock(s_->mutex);
    if (s_->receivers == 0) return 0;
    s_->ring[s_->next % s_->capacity] = {std::move(value), s_->receivers};
    ++s_->next;
    if (s_->next - s_->oldest > s_->capacity) s_->oldest = s_->next - s_->capacity;
    s_->cv.notify_all();
    return s_->receivers;
  }

  // A receiver that sees every value sent from now on (not after close).
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(s_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(s_->mutex);
    return s_->receivers;
  }

  // Gives up this sender now (as destroying it does); the channel closes
  // with its last sender. Nothing can be sent through it afterwards.
  void close() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      if (--s_->senders == 0) {
        s_->closed = true;
        s_->cv.notify_all();
      }
    }
    s_.reset();
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> s_;
};

}  // namespace varu::core::async
