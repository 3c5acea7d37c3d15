// JoinHandle<T>: the far end of a spawned task.
//
// `join` waits (bounded by an Until) for the task's value. A task that threw
// (the panic record is written by the runtime) or that was dropped unrun at
// shutdown ends as `Abandoned`, and `abandon_reason` says why. The value is
// taken by the first successful join.
//
// A spawn's handle can't be discarded unseen: a task nobody joins is let go
// by `detach()`, which the spellings check holds to a reason on its line and
// its file to the reviewed list (what ends the task, what it holds). A kept
// handle that is destroyed lets its task run on too.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/async/wait.h"

namespace varu::core::async {

namespace detail {

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct JoinState {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::optional<Stored<T>> value;
  std::optional<std::string> abandoned;
  bool taken = false;
  // Called once when the task ends, outside the lock; set before the start.
  std::function<void()> on_done;

  bool finished_locked() const { return taken || value.has_value() || abandoned.has_value(); }
  bool finished() {
    std::lock_guard lock(mutex);
    return finished_locked();
  }

  void end(std::optional<Stored<T>> v, std::optional<std::string> why) {
    {
      std::lock_guard lock(mutex);
      if (finished_locked()) return;
      if (v)
        value.emplace(std::move(*v));
      else
        abandoned = std::move(why);
      cv.notify_all();
    }
    if (on_done) std::exchange(on_done, nullptr)();
  }
  void complete(Stored<T> v) { end(std::move(v), std::nullopt); }
  void abandon(std::string why) { end(std::nullopt, std::move(why)); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }

  // True once the task has ended, with a value or abandoned.
  bool is_finished() const { return state_ && state_->finished(); }

  // Waits for the task's end. Gives its value, or Abandoned, or the reason
  // the wait stopped (the task goes on then).
  Waited<T> join(const Until& until) {
    if (!state_) return std::unexpected(WaitError::Abandoned);
    std::unique_lock lock(state_->mutex);
    auto r = detail::wait_until(lock, state_->cv, until, [&] { return state_->finished_locked(); });
    if (!r) return std::unexpected(r.error());
    if (!state_->value) return std::unexpected(WaitError::Abandoned);
    state_->taken = true;
    if constexpr (std::is_void_v<T>) {
      state_->value.reset();
      return {};
    } else {
      T v = std::move(*state_->value);
      state_->value.reset();
      return v;
    }
  }

  // Why the task was abandoned; empty while it was not.
  std::string abandon_reason() const {
    if (!state_) return "no task";
    std::lock_guard lock(state_->mutex);
    return state_->abandoned.value_or(std::string());
  }

  // Lets the task run on with nobody to join it.
  void detach() { state_.reset(); }

 private:
  std::shared_ptr<detail::JoinState<T>> state_;
};

}  // namespace varu::core::async
