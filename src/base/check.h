// Invariants checked in code: `VARU_DCHECK(condition)` stops the process with
// the condition's text and place when it doesn't hold, in debug builds (no
// NDEBUG) and in builds that define VARU_DCHECK_ALWAYS_ON (the TSan build);
// elsewhere the condition isn't evaluated, so it must have no effect the code
// relies on. For what the code itself guarantees, never for outside input
// (that is an error value). `VARU_DCHECK_IS_ON` is 1 where checks run.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace varu::base::detail {

[[noreturn]] inline void check_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant doesn't hold: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace varu::base::detail

// Variadic so that a condition with a comma outside parentheses
// (`std::is_same_v<A, B>`) is taken whole.
#if defined(NDEBUG) && !defined(VARU_DCHECK_ALWAYS_ON)
#define VARU_DCHECK_IS_ON 0
#else
#define VARU_DCHECK_IS_ON 1
#endif

#if !VARU_DCHECK_IS_ON
#define VARU_DCHECK(...) static_cast<void>(sizeof(static_cast<bool>(__VA_ARGS__)))
#else
#define VARU_DCHECK(...)                                      \
  (static_cast<bool>(__VA_ARGS__) ? static_cast<void>(0)      \
                                  : ::varu::base::detail::check_failed(#__VA_ARGS__, __FILE__, __LINE__))
#endif
