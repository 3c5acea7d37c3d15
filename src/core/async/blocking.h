// Blocking that can be checked. The worker pool's threads run short tasks
// and wait only on this runtime's own primitives (a worker blocked in one of
// them gets a stand-in, see thread_pool.h); work that blocks on the system
// (file I/O, an HTTP transfer, a child process) runs on the blocking pool
// (`spawn_blocking`, `run_blocking`) or on a thread of its own.
//
// `assert_blocking_allowed()` holds the line: the HTTP client's transfer and
// core's file helpers call it, and in builds with checks (base/check.h) it
// stops the process, with the caller's stack where a sanitizer can print it,
// when the calling thread is a worker-pool thread.
#pragma once

namespace varu::core::async {

// False on a thread of a runtime's worker pool; true anywhere else.
bool blocking_allowed();

void assert_blocking_allowed();

}  // namespace varu::core::async
