// CancelToken: a shared, one-way "stop" flag that long work watches.
//
// Copies share one state; any copy may cancel it. Cancelling is sticky and
// wakes every wait in this runtime that was given the token. A child token is
// cancelled with its parent (never the other way round). Callbacks registered
// with on_cancel run once, on the cancelling thread, or at once when the token
// is already cancelled; dropping the registration unregisters it and, if the
// callback is running on another thread, waits for it to return.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <stop_token>

namespace varu::core::async {

class CancelCallback;

class CancelToken {
 public:
  // A fresh token, not cancelled.
  CancelToken();

  // Asks everything watching this token (and its children) to stop.
  // Returns true for the call that actually cancelled it.
  bool cancel() const;
  bool is_cancelled() const;

  // A new token cancelled together with this one, but cancellable on its own.
  CancelToken child() const;
  // A new token cancelled as soon as any of `parents` is.
  static CancelToken any_of(std::span<const CancelToken> parents);

  // Runs `fn` when the token is cancelled (at once when it already is).
  [[nodiscard]] CancelCallback on_cancel(std::function<void()> fn) const;

  // The standard stop token behind this one, for the waits of this runtime.
  std::stop_token stop_token() const;

  bool operator==(const CancelToken& other) const { return state_ == other.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Owns one registration made by CancelToken::on_cancel.
class CancelCallback {
 public:
  CancelCallback() = default;
  CancelCallback(CancelCallback&&) noexcept = default;
  CancelCallback& operator=(CancelCallback&&) noexcept = default;
  ~CancelCallback() = default;

  // Unregisters now (waits for a callback running on another thread).
  void reset() { cb_.reset(); }

 private:
  friend class CancelToken;
  using Inner = std::stop_callback<std::function<void()>>;
  std::unique_ptr<Inner> cb_;
};

}  // namespace varu::core::async
