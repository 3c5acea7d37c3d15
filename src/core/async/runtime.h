// Runtime: the two thread pools, the timers and spawn.
//
// - `spawn` runs a task on the worker pool (sized to the cores; a worker
//   blocked in a wait gets a stand-in, up to 256 of them, so waits do not
//   starve the pool).
// - `spawn_blocking` runs work that blocks (files, processes) on the elastic
//   blocking pool, which grows with demand up to `max_blocking` threads.
// - An exception escaping a task is caught: the panic record is written
//   (panic.h) and the task ends as abandoned. The process goes on.
// - `repeat`/`after` run callbacks on the worker pool from the timer thread.
// - The runtime's clock (Options::clock) times every wait, deadline and timer
//   on its threads.
// - `Runtime::current()` is the runtime whose thread is calling (pool
//   workers, the timer thread, or a thread inside an `Enter` scope).
// - Shutdown cancels `shutdown_token()`, drops queued work unrun (waiters see
//   Abandoned) and joins the running tasks, which must end on their own. It
//   must not be called from one of the runtime's own threads.
//
// The free functions `spawn` and `spawn_blocking` use the calling thread's
// runtime, else the process-wide one (`Runtime::global()`, never destroyed).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/async/cancel_token.h"
#include "core/async/join_handle.h"
#include "core/async/panic.h"
#include "core/async/thread_pool.h"
#include "core/async/timer.h"

namespace varu::core::async {

namespace detail {

void set_current_runtime(Runtime* rt);

// The job that runs one task and delivers its end to the join state. If it is
// destroyed without having run, the task is abandoned.
template <class T, class F>
class TaskJob {
 public:
  TaskJob(std::shared_ptr<JoinState<T>> st, F f) : st_(std::move(st)), f_(std::move(f)) {}
  TaskJob(TaskJob&&) noexcept = default;
  TaskJob& operator=(TaskJob&&) noexcept = default;
  ~TaskJob() {
    if (st_) st_->abandon("the task was dropped while the runtime shut down");
  }

  void operator()() {
    auto st = std::move(st_);
    try {
      if constexpr (std::is_void_v<T>) {
        std::invoke(f_);
        st->complete(std::monostate{});
      } else {
        st->complete(std::invoke(f_));
      }
    } catch (...) {
      std::string text = current_exception_text();
      report_panic(text);
      st->abandon("the task panicked: " + text);
    }
  }

 private:
  std::shared_ptr<JoinState<T>> st_;
  F f_;
};

}  // namespace detail

// What a task made of `F` gives.
template <class F>
using TaskResult = std::invoke_result_t<std::decay_t<F>&>;

class Runtime {
 public:
  struct Options {
    std::size_t workers = 0;  // 0: one per core
    std::size_t max_blocking = 512;
    std::chrono::milliseconds idle_timeout{10'000};
    // The clock of every wait, deadline and timer on the runtime's threads:
    // the steady clock when none (tests install a ManualClock).
    std::shared_ptr<Clock> clock;
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  template <class F>
  auto spawn(F&& f) {
    return start(workers_, std::forward<F>(f));
  }
  template <class F>
  auto spawn_blocking(F&& f) {
    return start(blocking_, std::forward<F>(f));
  }
  // As spawn, ending in a join state made by the caller (who may have set
  // its on_done).
  template <class F>
  void spawn_into(std::shared_ptr<detail::JoinState<TaskResult<F>>> state, F&& f) {
    workers_.submit(detail::TaskJob<TaskResult<F>, std::decay_t<F>>(std::move(state), std::forward<F>(f)));
  }
  // As spawn_blocking, ending in a join state made by the caller.
  template <class F>
  void spawn_blocking_into(std::shared_ptr<detail::JoinState<TaskResult<F>>> state, F&& f) {
    blocking_.submit(detail::TaskJob<TaskResult<F>, std::decay_t<F>>(std::move(state), std::forward<F>(f)));
  }

  // Runs `fn` every `period` (first beat one period from now) while it
  // returns true.
  TimerHandle repeat(Clock::duration period, std::function<bool()> fn);
  // Runs `fn` once after `delay`.
  TimerHandle after(Clock::duration delay, std::function<void()> fn);

  // Cancelled when the runtime starts to shut down.
  const CancelToken& shutdown_token() const { return shutdown_; }
  void shutdown();

  Clock& clock() const { return *clock_; }
  ThreadPool& workers() { return workers_; }
  ThreadPool& blocking_pool() { return blocking_; }

  static Runtime* current();
  static Runtime& global();
  static Runtime& current_or_global();

  // Makes the calling thread count as on this runtime for a scope.
  class Enter {
   public:
    explicit Enter(Runtime& rt);
    ~Enter();
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;

   private:
    Runtime* previous_;
  };

 private:
  template <class F>
  JoinHandle<TaskResult<F>> start(ThreadPool& pool, F&& f) {
    auto st = std::make_shared<detail::JoinState<TaskResult<F>>>();
    pool.submit(detail::TaskJob<TaskResult<F>, std::decay_t<F>>(st, std::forward<F>(f)));
    return JoinHandle<TaskResult<F>>(std::move(st));
  }

  std::shared_ptr<Clock> clock_;
  CancelToken shutdown_;
  ThreadPool workers_;
  ThreadPool blocking_;
  TimerQueue timers_;
};

template <class F>
auto spawn(F&& f) {
  return Runtime::current_or_global().spawn(std::forward<F>(f));
}

template <class F>
auto spawn_blocking(F&& f) {
  return Runtime::current_or_global().spawn_blocking(std::forward<F>(f));
}

}  // namespace varu::core::async
