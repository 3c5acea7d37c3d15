// A one-value watch channel: one sender, any number of receivers.
//
// The channel holds one value; `send` replaces it and wakes every receiver.
// A receiver reads the current value at any time, and can wait for a newer
// one (`changed`) or for one that satisfies a test (`wait_for`). When the
// sender is destroyed the channel is closed: waits that can no longer be
// satisfied end with Closed, while the last value stays readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "core/async/wait.h"

namespace varu::core::async {

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  std::mutex mutex;
  std::condition_variable_any cv;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  std::size_t waiting = 0;  // receivers inside changed/wait_for
};

// Counts a receiver as waiting for as long as it is in scope; made and
// destroyed with the channel's lock held.
class WatchWaiting {
 public:
  explicit WatchWaiting(std::size_t& n) : n_(n) { ++n_; }
  ~WatchWaiting() { --n_; }
  WatchWaiting(const WatchWaiting&) = delete;
  WatchWaiting& operator=(const WatchWaiting&) = delete;

 private:
  std::size_t& n_;
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    seen_ = s_->version;
  }

  // A copy of the current value; marks it seen.
  T borrow() {
    std::lock_guard lock(s_->mutex);
    seen_ = s_->version;
    return s_->value;
  }

  // How many receivers of the channel are in `changed` or `wait_for` now:
  // once one is counted, it sees every later value.
  std::size_t waiting() const {
    std::lock_guard lock(s_->mutex);
    return s_->waiting;
  }

  // True when a value came that this receiver has not seen.
  bool has_changed() const {
    std::lock_guard lock(s_->mutex);
    return s_->version != seen_;
  }

  // Waits for a value newer than the last one seen, and marks it seen.
  std::expected<void, WaitError> changed(const Until& until) {
    std::unique_lock lock(s_->mutex);
    detail::WatchWaiting counted(s_->waiting);
    auto r = detail::wait_until(lock, s_->cv, until, [&] { return s_->version != seen_ || s_->closed; });
    if (!r) return r;
    if (s_->version == seen_) return std::unexpected(WaitError::Closed);
    seen_ = s_->version;
    return {};
  }

  // Waits until the value satisfies `pred` (checked at once on the current
  // value) and gives a copy of it.
  template <class Pred>
  Waited<T> wait_for(Pred pred, const Until& until) {
    std::unique_lock lock(s_->mutex);
    detail::WatchWaiting counted(s_->waiting);
    bool hit = false;
    auto r = detail::wait_until(lock, s_->cv, until, [&] { return (hit = pred(s_->value)) || s_->closed; });
    if (!r) return std::unexpected(r.error());
    seen_ = s_->version;
    if (!hit) return std::unexpected(WaitError::Closed);
    return s_->value;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  void send(T v) {
    modify([&](T& cur) { cur = std::move(v); });
  }
  // Changes the value in place under the channel's lock.
  template <class F>
  void modify(F&& f) {
    std::lock_guard lock(s_->mutex);
    std::forward<F>(f)(s_->value);
    ++s_->version;
    s_->cv.notify_all();
  }
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(s_); }

  // Closes the channel now (as destroying the sender does).
  void close() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      s_->closed = true;
      s_->cv.notify_all();
    }
    s_.reset();
  }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch_channel(T initial) {
  auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchReceiver<T> rx(s);
  return {WatchSender<T>(std::move(s)), std::move(rx)};
}

}  // namespace varu::core::async
