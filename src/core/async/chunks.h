// for_each_chunk: short work over a long list, spread over threads.
//
// [0, count) is cut into runs of `chunk` indices; `fn(from, to)` is called
// once per run and the call returns when every run has ended. The caller
// takes runs itself while helpers on the blocking pool take others, so the
// call never waits for a helper that hasn't started (a busy pool only makes
// it slower). Meant for thousands of small blocking or CPU steps (file
// stats, item builds) where one thread would wait on each in turn.
//
// An exception from a run is passed on once all runs have ended (the first
// one, when several throw).
//
// `for_each_chunk_bounded` takes the most helpers to start besides the
// caller, for work that must stay within a number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "core/async/runtime.h"
#include "core/async/wait.h"

namespace varu::core::async {

namespace detail {
struct ChunkRuns {
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;  // under mutex
  std::mutex mutex;
  std::condition_variable ended;
  std::exception_ptr failed;
};
}  // namespace detail

template <class F>
void for_each_chunk_bounded(std::size_t count, std::size_t chunk, std::size_t max_helpers, F&& fn) {
  chunk = std::max<std::size_t>(chunk, 1);
  const std::size_t chunks = count / chunk + (count % chunk ? 1 : 0);
  if (chunks <= 1) {
    if (count > 0) fn(std::size_t{0}, count);
    return;
  }
  auto runs = std::make_shared<detail::ChunkRuns>();
  // A helper that starts after the last run was taken finds nothing to do
  // and never touches `fn`, which lives only as long as this call.
  auto take_runs = [runs, &fn, count, chunk, chunks] {
    for (;;) {
      const std::size_t c = runs->next.fetch_add(1);
      if (c >= chunks) return;
      std::exception_ptr failed;
      try {
        fn(c * chunk, std::min(c * chunk + chunk, count));
      } catch (...) {
        failed = std::current_exception();
      }
      std::lock_guard lock(runs->mutex);
      if (failed && !runs->failed) runs->failed = failed;
      if (++runs->done == chunks) runs->ended.notify_all();
    }
  };
  const std::size_t helpers = std::min(chunks - 1, max_helpers);
  for (std::size_t i = 0; i < helpers; ++i) spawn_blocking([take_runs] { take_runs(); }).detach();  // ends with the run
  take_runs();
  BlockingScope blocked;  // a pool worker waiting here gets a stand-in
  std::unique_lock lock(runs->mutex);
  runs->ended.wait(lock, [&] { return runs->done == chunks; });
  if (runs->failed) std::rethrow_exception(runs->failed);
}

template <class F>
void for_each_chunk(std::size_t count, std::size_t chunk, F&& fn) {
  for_each_chunk_bounded(count, chunk, 15, std::forward<F>(fn));
}

}  // namespace varu::core::async
