// Ahead<T>: work begun on the blocking pool for a value needed later, which
// the thread that needs it does itself when no pool thread has begun it
// yet. A busy pool, or a loaded machine that hasn't run the pool's thread,
// so never holds that thread up for longer than the work itself takes.
//
// `take` gives the value (once), or Abandoned when the work threw; the panic
// record is written then, as for any task. Dropping the handle untaken skips
// work not yet begun and waits for work begun, so the work never outlives
// what its caller lent it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/async/panic.h"
#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/ignore.h"

namespace varu::core::async {

template <class T>
class Ahead {
 public:
  Ahead() = default;
  template <class F>
  explicit Ahead(F work) : state_(std::make_shared<State>(std::move(work))) {
    // Detached: whoever takes the value waits on the state.
    spawn_blocking([state = state_] { state->run_claimed(); }).detach();
  }
  Ahead(Ahead&&) noexcept = default;
  Ahead& operator=(Ahead&& other) noexcept {
    if (this != &other) {
      settle();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;
  ~Ahead() { settle(); }

  Waited<T> take() {
    auto state = std::move(state_);
    if (!state) return std::unexpected(WaitError::Abandoned);
    if (state->claim()) {
      auto work = std::move(state->work);
      state->work = nullptr;
      try {
        return work();
      } catch (...) {
        report_panic(current_exception_text());
        return std::unexpected(WaitError::Abandoned);
      }
    }
    state->wait_done();
    if (!state->value) return std::unexpected(WaitError::Abandoned);
    return std::move(*state->value);
  }

 private:
  struct State {
    explicit State(std::move_only_function<T()> w) : work(std::move(w)) {}

    std::atomic<bool> claimed{false};
    std::move_only_function<T()> work;  // used by the claimer only
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;          // under mutex
    std::optional<T> value;     // set before done
    bool claim() { return !claimed.exchange(true); }

    // The pool's side: runs the work unless the taker already has.
    void run_claimed() {
      if (!claim()) return;
      try {
        value.emplace(work());
      } catch (...) {
        report_panic(current_exception_text());
      }
      work = nullptr;
      {
        std::lock_guard lock(mutex);
        done = true;
      }
      ended.notify_all();
    }

    void wait_done() {
      BlockingScope blocked;  // a pool worker waiting here gets a stand-in
      std::unique_lock lock(mutex);
      ended.wait(lock, [&] { return done; });
    }
  };

  // Untaken: work not begun is skipped, work begun is waited for.
  void settle() {
    auto state = std::move(state_);
    if (!state) return;
    if (state->claim())
      state->work = nullptr;
    else
      state->wait_done();
  }

  std::shared_ptr<State> state_;
};

}  // namespace varu::core::async
