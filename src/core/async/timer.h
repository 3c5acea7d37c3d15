// Timers: callbacks run at a deadline, once or repeating, and Interval for
// loops that wait for the next beat. Both follow their runtime's clock.
//
// A TimerQueue keeps its deadlines on one thread and hands each due callback
// to a dispatcher (the runtime's worker pool), so a waiting timer holds no
// thread. A repeating callback returns true to go on; the next beat is
// planned after it returns, one period after the beat it served, and beats
// missed while it ran are skipped, not bunched. A callback that throws is a
// panic and stops its timer. TimerHandle::cancel stops a timer; dropping the
// handle leaves it running.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/async/thread_pool.h"
#include "core/async/wait.h"

namespace varu::core::async {

namespace detail {
struct TimerState;
}

class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<detail::TimerState> s) : state_(std::move(s)) {}
  // Stops the timer; a callback already running finishes.
  void cancel();
  // True while the timer may still fire.
  bool active() const;

 private:
  std::shared_ptr<detail::TimerState> state_;
};

class TimerQueue {
 public:
  using Dispatch = std::function<void(ThreadPool::Job)>;
  // Deadlines are read from, and waited on by, `clock`.
  TimerQueue(Runtime* owner, Clock& clock, Dispatch dispatch);
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs `fn` at `first`, then every `period` while it returns true.
  TimerHandle repeat(Deadline first, Clock::duration period, std::function<bool()> fn);
  // Runs `fn` once at `when`.
  TimerHandle at(Deadline when, std::function<void()> fn);

  // Stops the thread and drops every pending timer. Idempotent.
  void shutdown();

 private:
  struct Entry {
    Deadline when;
    std::uint64_t seq;
    std::shared_ptr<detail::TimerState> timer;
    bool operator>(const Entry& o) const { return when != o.when ? when > o.when : seq > o.seq; }
  };
  void schedule(Deadline when, std::shared_ptr<detail::TimerState> timer);
  void fire(Deadline when, std::shared_ptr<detail::TimerState> timer);
  void thread_main();

  Runtime* owner_;
  Clock& clock_;
  Dispatch dispatch_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::vector<Entry> heap_;  // a min-heap on (when, seq)
  std::uint64_t seq_ = 0;
  std::uint64_t earliest_changes_ = 0;  // bumped when the front of the heap moves earlier
  bool stopping_ = false;
  std::thread thread_;
};

// A repeating beat for a loop: tick() waits for the next beat.
class Interval {
 public:
  // The first beat comes one period from now.
  explicit Interval(Clock::duration period);
  Interval(Deadline first, Clock::duration period);

  // Waits for the next beat; beats missed meanwhile are skipped.
  std::expected<void, WaitError> tick(const std::optional<CancelToken>& token = {});
  Deadline next() const { return next_; }

 private:
  Clock::duration period_;
  Deadline next_;
};

}  // namespace varu::core::async
