// TaskSet<T>: a group of spawned tasks whose ends are collected in the order
// they finish.
//
// `try_reap` takes a finished task's outcome without blocking (nothing when
// none has finished); `reap` waits for one, bounded by an Until, and gives
// Closed when the set holds no task. An outcome is the task's value, or
// Abandoned for a task that panicked or was dropped. `join_all` waits for
// every task, as an owner's shut-down does. The set's token is for its tasks
// to watch; destroying the set cancels it and leaves the tasks to end on
// their own.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/async/runtime.h"

namespace varu::core::async {

template <class T>
class TaskSet {
 public:
  explicit TaskSet(Runtime& rt = Runtime::current_or_global()) : rt_(&rt), state_(std::make_shared<State>()) {}
  ~TaskSet() { token_.cancel(); }
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  template <class F>
  void spawn(F&& f) {
    start(*rt_, std::forward<F>(f), false);
  }
  // As spawn, on the blocking pool: for tasks that block their thread
  // throughout (a transfer, file work).
  template <class F>
  void spawn_blocking(F&& f) {
    start(*rt_, std::forward<F>(f), true);
  }
  // As spawn_blocking, on `rt`: for an owner made before the runtime its
  // callers enter, whose tasks go where a plain spawn of theirs would.
  template <class F>
  void spawn_blocking_on(Runtime& rt, F&& f) {
    start(rt, std::forward<F>(f), true);
  }

  // Tasks in the set not yet reaped, running or finished.
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
  }
  bool empty() const { return size() == 0; }

  std::optional<Waited<T>> try_reap() {
    std::unique_lock lock(state_->mutex);
    if (state_->finished.empty()) return std::nullopt;
    return take_locked(lock);
  }

  Waited<T> reap(const Until& until) {
    std::unique_lock lock(state_->mutex);
    if (state_->count == 0) return std::unexpected(WaitError::Closed);
    auto r = detail::wait_until(lock, state_->cv, until, [&] { return !state_->finished.empty(); });
    if (!r) return std::unexpected(r.error());
    return take_locked(lock);
  }

  // Drops the outcomes of the tasks that have finished, so a long-lived set
  // holds only its running tasks.
  void reap_finished() {
    while (try_reap()) {
    }
  }

  // Waits, bounded by `until`, until every task of the set has ended, whatever
  // its outcome; false when `until` ended first. It cancels nothing: an
  // owner's shut-down cancels what its tasks watch first.
  bool join_all(const Until& until) {
    for (;;) {
      auto ended = reap(until);
      if (ended || ended.error() == WaitError::Abandoned) continue;
      return ended.error() == WaitError::Closed;
    }
  }

  const CancelToken& token() const { return token_; }
  void cancel_all() { token_.cancel(); }

 private:
  template <class F>
  void start(Runtime& rt, F&& f, bool blocking) {
    static_assert(std::is_same_v<TaskResult<F>, T>, "the task must give the set's type");
    auto js = std::make_shared<detail::JoinState<T>>();
    js->on_done = [set = std::weak_ptr<State>(state_), weak = std::weak_ptr<detail::JoinState<T>>(js)] {
      auto s = set.lock();
      auto j = weak.lock();
      if (!s || !j) return;
      std::lock_guard lock(s->mutex);
      s->finished.emplace_back(std::move(j));
      s->cv.notify_all();
    };
    {
      std::lock_guard lock(state_->mutex);
      ++state_->count;
    }
    if (blocking) rt.spawn_blocking_into(std::move(js), std::forward<F>(f));
    else rt.spawn_into(std::move(js), std::forward<F>(f));
  }

  struct State {
    mutable std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<std::shared_ptr<detail::JoinState<T>>> finished;
    std::size_t count = 0;
  };

  Waited<T> take_locked(std::unique_lock<std::mutex>& lock) {
    JoinHandle<T> h(std::move(state_->finished.front()));
    state_->finished.pop_front();
    --state_->count;
    lock.unlock();
    return h.join(Until::forever());  // already finished: does not wait
  }

  Runtime* rt_;
  std::shared_ptr<State> state_;
  CancelToken token_;
};

}  // namespace varu::core::async
