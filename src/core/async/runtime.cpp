/*
 * Builds the runtime from its clock, two pools and timer queue, and tracks in a thread-local
 * pointer which runtime the calling thread belongs to. That pointer decides which clock and which
 * runtime the static lookups give, with the steady clock and the global runtime as fallbacks.
 */
#include "core/async/runtime.h"

#include <algorithm>
#include <thread>

namespace varu::core::async {

namespace {

thread_local Runtime* tl_runtime = nullptr;

// `hardware_concurrency` may return 0 when the count is unknown; the pool still gets one worker.
std::size_t cores() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

ThreadPool::Options worker_options(const Runtime::Options& o) {
  // With 8 workers the pool keeps 8 threads and may grow to 264.
  std::size_t n = o.workers ? o.workers : cores();
  // Stand-ins for blocked workers may take the pool past its size.
  return {.name = "varu-worker",
          .keep = n,
          .parallelism = n,
          .max = n + 256,
          .idle_timeout = o.idle_timeout,
          .refuses_blocking = true};
}

ThreadPool::Options blocking_options(const Runtime::Options& o) {
  return {.name = "varu-blocking",
          .keep = 0,
          .parallelism = o.max_blocking,
          .max = o.max_blocking,
          .idle_timeout = o.idle_timeout};
}

}  // namespace

namespace detail {
void set_current_runtime(Runtime* rt) { tl_runtime = rt; }
}  // namespace detail

Clock& Clock::current() { return tl_runtime ? tl_runtime->clock() : steady(); }

Clock& Clock::steady() {
  static SteadyClock* clock = new SteadyClock();  // never destroyed: read until the process ends
  return *clock;
}

Runtime::Runtime() : Runtime(Options{}) {}

// `clock_` is declared first and so is ready when `timers_` takes a reference to it. The steady
// clock gets an empty deleter because the pointer does not own it.
Runtime::Runtime(Options options)
    : clock_(options.clock ? std::move(options.clock) : std::shared_ptr<Clock>(&Clock::steady(), [](Clock*) {})),
      workers_(worker_options(options), this),
      blocking_(blocking_options(options), this),
      timers_(this, *clock_, [this](ThreadPool::Job job) { workers_.submit(std::move(job)); }) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  shutdown_.cancel();
  // Timers stop before the workers because they submit their callbacks to that pool.
  timers_.shutdown();
  workers_.shutdown();
  blocking_.shutdown();
}

TimerHandle Runtime::repeat(Clock::duration period, std::function<bool()> fn) {
  return timers_.repeat(clock_->read() + period, period, std::move(fn));
}

TimerHandle Runtime::after(Clock::duration delay, std::function<void()> fn) {
  return timers_.at(clock_->read() + delay, std::move(fn));
}

Runtime* Runtime::current() { return tl_runtime; }

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while the process exits.
  static Runtime* rt = new Runtime();
  return *rt;
}

Runtime& Runtime::current_or_global() {
  Runtime* rt = current();
  return rt ? *rt : global();
}

// Saving the earlier pointer lets scopes nest: leaving an inner one restores the outer runtime.
Runtime::Enter::Enter(Runtime& rt) : previous_(tl_runtime) { tl_runtime = &rt; }

Runtime::Enter::~Enter() { tl_runtime = previous_; }

}  // namespace varu::core::async
