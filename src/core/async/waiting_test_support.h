// Test helper: waits (bounded) until a lock or semaphore has `n` queued
// requests, so a test can fix the arrival order of its threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>

#include "core/async/wait.h"

namespace varu::core::async::test_support {

template <class Queue>
void await_waiting(const Queue& q, std::size_t n) {
  auto end = deadline_after(std::chrono::seconds(5));
  while (q.waiting() < n && Clock::now() < end) std::this_thread::yield();
  ASSERT_EQ(q.waiting(), n);
}

}  // namespace varu::core::async::test_support
