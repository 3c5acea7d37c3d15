// Test helpers: wait (bounded) until a lock, semaphore or watch channel has
// `n` waiters, or until `n` of a pool's workers are blocked in a wait, so a
// test can fix the arrival order of its threads. There is no event for "a
// thread now waits", so they poll; the bound is generous, as it only decides
// how long a broken run takes to fail.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>

#include "core/async/thread_pool.h"
#include "core/async/wait.h"

namespace varu::core::async::testing {

template <class Queue>
void await_waiting(const Queue& q, std::size_t n) {
  auto end = deadline_after(std::chrono::seconds(30));
  while (q.waiting() < n && Clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_EQ(q.waiting(), n);
}

// A worker counts as blocked from just before its wait starts waiting (see
// BlockingScope): an event it waits for that comes after this wakes it.
inline void await_blocked(const ThreadPool& pool, std::size_t n) {
  auto end = deadline_after(std::chrono::seconds(30));
  while (pool.counts().blocked < n && Clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_EQ(pool.counts().blocked, n);
}

}  // namespace varu::core::async::testing
