// Invariants checked in code: `VARU_DCHECK(condition)` stops the process with
// the condition's text and place when it doesn't hold, in debug builds (no
// NDEBUG); in optimised builds the condition isn't evaluated, so it must have
// no effect the code relies on. For what the code itself guarantees, never for
// outside input (that is an error value).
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
#ifdef NDEBUG
#define VARU_DCHECK(...) static_cast<void>(sizeof(static_cast<bool>(__VA_ARGS__)))
#else
#define VARU_DCHECK(...)                                      \
  (static_cast<bool>(__VA_ARGS__) ? static_cast<void>(0)      \
                                  : ::varu::base::detail::check_failed(#__VA_ARGS__, __FILE__, __LINE__))
#endif
