/*
 * Checks that a held key makes others queue for it while another key stays free, and that the
 * waiting count follows the queue.
 */
#include "core/async/key_locks.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/timeouts.h"

namespace varu::core::async {
namespace {

namespace timeouts = varu::testing::timeouts;
using namespace std::chrono_literals;

TEST(KeyLocks, OneKeyQueuesOtherKeysDont) {
  KeyLocks locks;
  EXPECT_EQ(locks.waiting("a"), 0u);
  auto held = locks.lock("a", Until::timeout(timeouts::event()));
  ASSERT_TRUE(held);
  // Another key is free while "a" is held; "a" itself is not.
  EXPECT_TRUE(locks.lock("b", Until::timeout(timeouts::event())));
  EXPECT_EQ(locks.lock("a", Until::timeout(10ms)).error(), WaitError::TimedOut);

  std::thread waiter([&] { KeyLocks::Guard second = locks.lock("a"); });
  (void)varu::testing::eventually([&] { return locks.waiting("a") == 1; });
  // Proves the waiter is queued before the release below, so it really had to wait for the key.
  EXPECT_EQ(locks.waiting("a"), 1u);
  EXPECT_EQ(locks.waiting("b"), 0u);
  // `held` lives until the test ends, so without this release the join would never return.
  held->unlock();
  waiter.join();
  EXPECT_EQ(locks.waiting("a"), 0u);
  EXPECT_TRUE(locks.lock("a", Until::timeout(timeouts::event())));
}

}  // namespace
}  // namespace varu::core::async
