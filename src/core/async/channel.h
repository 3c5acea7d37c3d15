// A bounded channel: any number of senders, one receiver, values delivered
// in the order they were sent, nothing dropped.
//
// A send waits while the channel holds `capacity` values; a receive waits
// while it holds none. When every sender is gone the receiver still gets
// the values queued, then Closed; when the receiver is gone a send fails
// with Closed at once (and so does a send already waiting for room).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "core/async/wait.h"

namespace varu::core::async {

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mutex;
  std::condition_variable_any cv;  // a value, room, or a side gone
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  ChannelSender(const ChannelSender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
  }
  ChannelSender(ChannelSender&& o) noexcept : s_(std::move(o.s_)) {}
  ChannelSender& operator=(ChannelSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~ChannelSender() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    if (--s_->senders == 0) s_->cv.notify_all();
  }

  // Queues `v`, waiting for room; Closed when the receiver is gone.
  std::expected<void, WaitError> send(T v, const Until& until) {
    std::unique_lock lock(s_->mutex);
    auto r = detail::wait_until(lock, s_->cv, until,
                                [&] { return s_->receiver_gone || s_->queue.size() < s_->capacity; });
    if (!r) return r;
    if (s_->receiver_gone) return std::unexpected(WaitError::Closed);
    s_->queue.push_back(std::move(v));
    s_->cv.notify_all();
    return {};
  }

  // True once the receiver is gone.
  bool is_closed() const {
    std::lock_guard lock(s_->mutex);
    return s_->receiver_gone;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  // The oldest value, waiting for one; Closed when the channel is empty and
  // every sender is gone.
  Waited<T> recv(const Until& until) {
    std::unique_lock lock(s_->mutex);
    auto r = detail::wait_until(lock, s_->cv, until, [&] { return !s_->queue.empty() || s_->senders == 0; });
    if (!r) return std::unexpected(r.error());
    if (s_->queue.empty()) return std::unexpected(WaitError::Closed);
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    s_->cv.notify_all();
    return v;
  }

 private:
  void close() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->receiver_gone = true;
    s_->queue.clear();
    s_->cv.notify_all();
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

// A channel with room for `capacity` values (at least 1).
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> bounded_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {ChannelSender<T>(s), ChannelReceiver<T>(s)};
}

}  // namespace varu::core::async
