/*
 * One thread waits for the front entry of a deadline heap, pops it once due and hands a call of
 * fire() to the dispatcher; fire() runs the callback and puts a repeating timer back through
 * schedule(). A timer is therefore out of the heap while its callback runs, and its beats never
 * overlap. Handles, heap entries and pending calls share one TimerState, whose cancelled flag ends
 * the timer. Interval uses none of this and sleeps on the calling thread.
 */
#include "core/async/timer.h"

#include <pthread.h>

#include <algorithm>

#include "core/async/panic.h"
#include "core/async/runtime.h"

namespace varu::core::async {

namespace detail {
struct TimerState {
  Clock::duration period{};  // zero for a one-shot timer
  std::function<bool()> fn;
  std::atomic<bool> cancelled{false};
};
}  // namespace detail

void TimerHandle::cancel() {
  if (state_) state_->cancelled.store(true);
}

bool TimerHandle::active() const { return state_ && !state_->cancelled.load(); }

TimerQueue::TimerQueue(Runtime* owner, Clock& clock, Dispatch dispatch)
    : owner_(owner), clock_(clock), dispatch_(std::move(dispatch)) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "varu-timer");
    detail::set_current_runtime(owner_);
    thread_main();
  });
}

TimerQueue::~TimerQueue() { shutdown(); }

void TimerQueue::shutdown() {
  std::vector<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Swapped out so that the callbacks, and whatever they captured, are destroyed after mutex_ is
    // released.
    dropped.swap(heap_);
    cv_.notify_all();
  }
  // A thread can't join itself, so a shutdown that runs on the timer thread skips the join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

TimerHandle TimerQueue::repeat(Deadline first, Clock::duration period, std::function<bool()> fn) {
  auto t = std::make_shared<detail::TimerState>();
  t->period = period;
  t->fn = std::move(fn);
  schedule(first, t);
  return TimerHandle(t);
}

TimerHandle TimerQueue::at(Deadline when, std::function<void()> fn) {
  return repeat(when, Clock::duration::zero(), [fn = std::move(fn)] {
    fn();
    return false;
  });
}

void TimerQueue::schedule(Deadline when, std::shared_ptr<detail::TimerState> timer) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  bool earliest = heap_.empty() || when < heap_.front().when;
  heap_.push_back({when, seq_++, std::move(timer)});
  std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
  if (earliest) {
    ++earliest_changes_;
    cv_.notify_all();
  }
}

void TimerQueue::thread_main() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (heap_.empty()) {
      cv_.wait(lock);
      continue;
    }
    Deadline when = heap_.front().when;
    if (clock_.read() < when) {
      // Read under the lock, so an earlier deadline pushed during the wait changes the count and
      // the loop looks at the new front.
      std::uint64_t seen = earliest_changes_;
      auto moved = [&] { return stopping_ || earliest_changes_ != seen; };
      clock_.wait_until(lock, cv_, {}, when, moved);
      continue;
    }
    std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
    Entry e = std::move(heap_.back());
    heap_.pop_back();
    if (e.timer->cancelled.load()) continue;
    // fire() may call schedule(), which takes mutex_; a dispatcher that ran the job in place would
    // deadlock if the lock were still held.
    lock.unlock();
    dispatch_([this, when = e.when, t = std::move(e.timer)]() mutable { fire(when, std::move(t)); });
    lock.lock();
  }
}

void TimerQueue::fire(Deadline when, std::shared_ptr<detail::TimerState> timer) {
  if (timer->cancelled.load()) return;
  bool again = false;
  try {
    again = timer->fn();
  } catch (...) {
    report_panic(current_exception_text());
    again = false;
  }
  if (!again || timer->period == Clock::duration::zero() || timer->cancelled.load()) {
    // Also set when the timer ends by itself, so active() turns false.
    timer->cancelled.store(true);
    return;
  }
  Deadline next = when + timer->period;
  Deadline now = clock_.read();
  // With period 10, a beat at 100 and now at 137, next is 110 and gains (27 / 10 + 1) * 10 = 30,
  // giving 140.
  if (next <= now) next += ((now - next) / timer->period + 1) * timer->period;
  schedule(next, std::move(timer));
}

Interval::Interval(Clock::duration period) : Interval(deadline_after(period), period) {}

Interval::Interval(Deadline first, Clock::duration period) : period_(period), next_(first) {}

std::expected<void, WaitError> Interval::tick(const std::optional<CancelToken>& token) {
  auto r = sleep_until(next_, token);
  // A cancelled tick leaves next_ as it was, so a later call waits for the same beat.
  if (!r) return r;
  Deadline now = Clock::now();
  next_ += period_;
  if (next_ <= now) next_ += ((now - next_) / period_ + 1) * period_;
  return {};
}

}  // namespace varu::core::async
