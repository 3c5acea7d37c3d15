// Test helpers: wait (bounded) until a lock, semaphore or watch channel has
// `n` waiters, or until `n` of a pool's workers are blocked in a wait, so a
// test can fix the arrival order of its threads. There is no event for "a
// thread now waits", so they check until it holds (`eventually`).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>

#include "core/async/thread_pool.h"
#include "core/async/wait.h"
#include "tests/support/timeouts.h"

namespace varu::core::async::testing {

template <class Queue>
void await_waiting(const Queue& q, std::size_t n) {
  (void)varu::testing::eventually([&] { return q.waiting() >= n; });
  ASSERT_EQ(q.waiting(), n);
}

// A worker counts as blocked from just before its wait starts waiting (see
// BlockingScope): an event it waits for that comes after this wakes it.
inline void await_blocked(const ThreadPool& pool, std::size_t n) {
  (void)varu::testing::eventually([&] { return pool.counts().blocked >= n; });
  ASSERT_EQ(pool.counts().blocked, n);
}

}  // namespace varu::core::async::testing
