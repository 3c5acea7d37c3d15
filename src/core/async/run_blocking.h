// run_blocking: runs blocking work on the blocking pool and waits for it.
// Called on a thread of that pool already, it runs the work right there: a
// hop to another blocking thread would only add two hand-overs.
//
// The work returns a Result<T>; that value or error comes back unchanged.
// When the work delivers nothing (it threw, or it was dropped while the
// runtime shut down) the answer is an Io error for the path "blocking task"
// whose source is an I/O error of kind "other" carrying the runtime's text.
#pragma once

#include <type_traits>
#include <utility>

#include "core/async/runtime.h"
#include "core/error.h"

namespace varu::core::async {

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};
}  // namespace detail

template <class F>
auto run_blocking(F&& work) -> std::invoke_result_t<std::decay_t<F>&> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  static_assert(detail::IsResult<R>::value, "run_blocking work must return a Result<T>");
  Runtime& rt = Runtime::current_or_global();
  if (ThreadPool::current() == &rt.blocking_pool()) {
    try {
      return work();
    } catch (...) {
      report_panic(current_exception_text());
      return fail(CoreError::io_other("blocking task", "the task panicked: " + current_exception_text()));
    }
  }
  auto handle = rt.spawn_blocking(std::forward<F>(work));
  // The work is the caller's own and finite, so the wait has no other bound.
  auto r = handle.join(Until::forever());
  if (r) return std::move(*r);
  return fail(CoreError::io_other("blocking task", handle.abandon_reason()));
}

}  // namespace varu::core::async
