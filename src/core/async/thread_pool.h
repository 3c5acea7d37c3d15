// ThreadPool: a FIFO job queue served by an elastic set of named threads.
//
// A job goes to the thread that became idle last: a burst of short jobs
// keeps running on the few threads whose caches are warm, and the threads
// idle longest are the ones the idle time-out ends.
//
// The pool aims at `parallelism` running (not blocked) threads: it starts a
// thread, up to `max`, when jobs queue up with no idle thread to take them and
// fewer than `parallelism` threads are at work. Threads beyond `keep` end after
// `idle_timeout` without work. A worker that blocks in one of this runtime's
// waits does not count as at work, so the pool starts a stand-in for it:
// waiting tasks never starve queued ones.
//
// A worker whose job ends with nothing queued first watches for a new job
// for a short spell (`idle_spin`, pausing between looks, holding no lock)
// before it sleeps: a caller that sends its next job right after an answer
// finds the worker still awake and skips the wake-up of a sleeping thread.
// The spell comes once per job end, so a pool without work sleeps.
//
// On shutdown the queued jobs that have not started are destroyed unrun (a
// job's destructor is how its waiter learns it was dropped), and the running
// ones are joined.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace varu::core::async {

class Runtime;

class ThreadPool {
 public:
  using Job = std::move_only_function<void()>;

  static constexpr std::chrono::microseconds kIdleSpin{50};

  struct Options {
    std::string name;  // thread name prefix, shortened to fit the number after it
    std::size_t keep = 0;
    std::size_t parallelism = 1;
    std::size_t max = 1;
    std::chrono::milliseconds idle_timeout{10'000};
    // How long a worker that ran out of jobs keeps looking before it sleeps.
    std::chrono::microseconds idle_spin{kIdleSpin};
    // The runtime's worker pool: blocking work on its threads fails a check
    // (blocking.h).
    bool refuses_blocking = false;
  };

  ThreadPool(Options options, Runtime* owner);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job. After shutdown the job is destroyed unrun.
  void submit(Job job);

  // Drops the queued jobs and joins every thread. Idempotent.
  void shutdown();

  // The pool whose worker is the calling thread, or null.
  static ThreadPool* current();

  struct Counts {
    std::size_t threads, idle, blocked, queued;
    std::size_t spinning;  // idle workers still in their spell
  };
  Counts counts() const;

  // Called around a blocking wait on one of this pool's workers.
  // Only a pool that may run more threads than its parallelism starts
  // stand-ins for blocked ones.
  bool has_stand_ins() const { return options_.parallelism < options_.max; }
  bool refuses_blocking() const { return options_.refuses_blocking; }
  void enter_blocking();
  void leave_blocking();

 private:
  // An idle worker's wait: each has its own condition variable, so that a
  // job wakes one chosen worker rather than whichever the variable picks.
  // `woken` is set under the lock; a worker still in its spell reads it
  // without the lock, and is woken without a notify (`spinning`, changed
  // under the lock, says which).
  struct Idle {
    std::condition_variable cv;
    std::atomic<bool> woken{false};
    bool spinning = false;
  };

  void worker_main();
  // Looks at `me.woken` until it is set or `spell` has passed.
  static void spin_until_woken(const Idle& me, std::chrono::microseconds spell);
  // With the lock held: wakes the worker that became idle last, if any
  // waits unwoken.
  void wake_one_locked();
  // With the lock held: starts a thread when queued jobs outnumber idle
  // threads and the pool may grow.
  void maybe_grow_locked();

  Options options_;
  Runtime* owner_;
  mutable std::mutex mutex_;
  std::condition_variable exited_cv_;
  std::deque<Job> queue_;
  // The idle workers not yet woken, the one idle longest first.
  std::vector<Idle*> sleepers_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;  // waiting workers, woken or not, until they take the lock again
  std::size_t blocked_ = 0;
  std::size_t spinning_ = 0;
  std::size_t started_ = 0;  // threads ever started, for their names
  bool stopping_ = false;
};

}  // namespace varu::core::async
