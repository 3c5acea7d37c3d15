#include "core/async/thread_pool.h"

#include <pthread.h>

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/check.h"
#include "core/async/panic.h"
#include "core/log.h"
#include "core/async/runtime.h"
#include "core/async/wait.h"

namespace varu::core::async {

namespace {
thread_local ThreadPool* tl_pool = nullptr;

// The processor's spin-wait hint.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
}

ThreadPool::ThreadPool(Options options, Runtime* owner) : options_(std::move(options)), owner_(owner) {
  if (options_.max == 0) options_.max = 1;
  if (options_.parallelism == 0) options_.parallelism = 1;
}

ThreadPool::~ThreadPool() { shutdown(); }

ThreadPool* ThreadPool::current() { return tl_pool; }

void ThreadPool::spin_until_woken(const Idle& me, std::chrono::microseconds spell) {
  const auto end = std::chrono::steady_clock::now() + spell;
  for (unsigned looks = 1; !me.woken.load(std::memory_order_acquire); ++looks) {
    // A pause between looks; now and then the core goes to whoever else
    // wants it.
    if (looks % 16 == 0) {
      if (std::chrono::steady_clock::now() >= end) return;
      std::this_thread::yield();
    } else {
      pause();
    }
  }
}

void ThreadPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    job = nullptr;  // destroyed unrun, outside the lock
    return;
  }
  queue_.push_back(std::move(job));
  maybe_grow_locked();
  wake_one_locked();
}

void ThreadPool::wake_one_locked() {
  // Every idle worker off the stack was woken already and looks at the queue
  // before it waits again; so does every busy one when its job ends.
  if (sleepers_.empty()) return;
  Idle* idle = sleepers_.back();
  sleepers_.pop_back();
  idle->woken.store(true, std::memory_order_release);
  // A worker in its spell sees the flag itself. Under the lock: the worker
  // may leave its wait and end `idle` as soon as the lock is free.
  if (!idle->spinning) idle->cv.notify_one();
}

void ThreadPool::maybe_grow_locked() {
  if (stopping_ || queue_.size() <= idle_ || threads_ >= options_.max) return;
  if (threads_ - blocked_ >= options_.parallelism) return;
  ++threads_;
  std::size_t index = ++started_;
  try {
    std::thread([this, index] {
      // Linux keeps 15 characters: shorten the prefix, keep the number.
      std::string suffix = fmt::format("-{}", index);
      std::string name = options_.name.substr(0, 15 - std::min<std::size_t>(15, suffix.size())) + suffix;
      pthread_setname_np(pthread_self(), name.c_str());
      worker_main();
    }).detach();  // counted in threads_: the pool's stop waits for every worker to count itself out
  } catch (const std::system_error& e) {
    // Out of threads: the job stays queued for the threads there are.
    --threads_;
    log::warn("varu_core::async", "could not start a {} thread: {}", options_.name, e.what());
  }
}

void ThreadPool::worker_main() {
  tl_pool = this;
  detail::set_current_runtime(owner_);
  std::unique_lock lock(mutex_);
  // Whether the worker comes from a job: only then does it spin first.
  bool from_job = false;
  while (!stopping_) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        report_panic(current_exception_text());
      }
      job = nullptr;
      from_job = true;
      lock.lock();
      continue;
    }
    Idle me;
    sleepers_.push_back(&me);
    ++idle_;
    const bool spin = from_job && options_.idle_spin.count() > 0;
    from_job = false;
    if (spin) {
      me.spinning = true;
      ++spinning_;
      lock.unlock();
      spin_until_woken(me, options_.idle_spin);
      lock.lock();
      me.spinning = false;
      --spinning_;
    }
    const auto woken = [&] { return me.woken.load(std::memory_order_relaxed); };
    bool woke = me.cv.wait_for(lock, options_.idle_timeout, [&] { return stopping_ || woken(); });
    --idle_;
    // Not woken (the time-out, or the stop): still on the stack.
    if (!woken()) std::erase(sleepers_, &me);
    if (!woke && threads_ - blocked_ > options_.keep) break;
  }
  --threads_;
  exited_cv_.notify_all();
  // Nothing of the pool may be touched once the lock is released: shutdown()
  // may be destroying it.
}

void ThreadPool::shutdown() {
  // One of its own threads would wait here for itself to exit.
  VARU_DCHECK(current() != this);
  std::deque<Job> dropped;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    while (!sleepers_.empty()) wake_one_locked();
  }
  dropped.clear();
  std::unique_lock lock(mutex_);
  exited_cv_.wait(lock, [&] { return threads_ == 0; });
}

ThreadPool::Counts ThreadPool::counts() const {
  std::lock_guard lock(mutex_);
  return {threads_, idle_, blocked_, queue_.size(), spinning_};
}

void ThreadPool::enter_blocking() {
  std::lock_guard lock(mutex_);
  ++blocked_;
  maybe_grow_locked();
}

void ThreadPool::leave_blocking() {
  std::lock_guard lock(mutex_);
  --blocked_;
}

BlockingScope::BlockingScope() : pool_(ThreadPool::current()) {
  // A pool allowed as many running threads as threads at all (the blocking
  // pool) starts no stand-ins: counting its blocked threads would only
  // contend for its lock.
  if (pool_ && !pool_->has_stand_ins()) pool_ = nullptr;
  if (pool_) pool_->enter_blocking();
}

BlockingScope::~BlockingScope() {
  if (pool_) pool_->leave_blocking();
}

}  // namespace varu::core::async
