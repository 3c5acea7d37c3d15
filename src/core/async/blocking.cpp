/*
 * Tells whether the calling thread may block by asking its current pool, and in checked builds
 * reports a refusal before failing the check.
 */
#include "core/async/blocking.h"

#include <cstdio>

#include "base/check.h"
#include "core/async/thread_pool.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define VARU_HAS_SANITIZER_STACK 1
#endif

namespace varu::core::async {

bool blocking_allowed() {
  const ThreadPool* pool = ThreadPool::current();
  // A thread with no current pool may block.
  return !pool || !pool->refuses_blocking();
}

void assert_blocking_allowed() {
#if VARU_DCHECK_IS_ON
  if (blocking_allowed()) return;
  // Printed first, because the check below stops the process.
  std::fprintf(stderr, "blocking work on a worker-pool thread: run it on the blocking pool\n");
#ifdef VARU_HAS_SANITIZER_STACK
  __sanitizer_print_stack_trace();
#endif
  VARU_DCHECK(blocking_allowed());
#endif
}

}  // namespace varu::core::async
