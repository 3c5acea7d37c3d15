/*
 * Drives the bounded channel from both ends, with senders on threads of their own. The tests cover
 * order, waiting for room, and how each side learns that the other is gone. Sends and receives
 * expected to succeed get the long event limit, while the 20ms ones are meant to run out.
 */
#include "core/async/channel.h"
#include "tests/support/timeouts.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace varu::core::async {
namespace {

namespace timeouts = varu::testing::timeouts;

using namespace std::chrono_literals;

TEST(BoundedChannel, DeliversInOrderAndWaitsForRoom) {
  auto [tx, rx] = bounded_channel<int>(2);
  ASSERT_TRUE(tx.send(1, Until::timeout(timeouts::event())));
  ASSERT_TRUE(tx.send(2, Until::timeout(timeouts::event())));
  // Full: a send waits until its limit.
  EXPECT_EQ(tx.send(3, Until::timeout(20ms)).error(), WaitError::TimedOut);
  // The queue holds 1 and 2, so this send can finish only after the first receive below makes
  // room.
  std::jthread late([tx = tx]() mutable { EXPECT_TRUE(tx.send(3, Until::timeout(timeouts::event()))); });
  EXPECT_EQ(rx.recv(Until::timeout(timeouts::event())).value(), 1);
  EXPECT_EQ(rx.recv(Until::timeout(timeouts::event())).value(), 2);
  EXPECT_EQ(rx.recv(Until::timeout(timeouts::event())).value(), 3);
  // `tx` is still alive here, so the empty channel times out instead of reporting Closed.
  EXPECT_EQ(rx.recv(Until::timeout(20ms)).error(), WaitError::TimedOut);
}

TEST(BoundedChannel, TheReceiverSeesQueuedValuesThenTheClose) {
  auto ch = bounded_channel<std::string>(8);
  auto rx = std::move(ch.second);
  {
    auto tx = std::move(ch.first);
    // The copy raises the sender count to 2; both go at the block's end, which closes the channel
    // with two values still queued.
    auto copy = tx;
    ASSERT_TRUE(tx.send("a", Until::timeout(timeouts::event())));
    ASSERT_TRUE(copy.send("b", Until::timeout(timeouts::event())));
  }
  EXPECT_EQ(rx.recv(Until::timeout(timeouts::event())).value(), "a");
  EXPECT_EQ(rx.recv(Until::timeout(timeouts::event())).value(), "b");
  EXPECT_EQ(rx.recv(Until::timeout(timeouts::event())).error(), WaitError::Closed);
}

TEST(BoundedChannel, ADroppedReceiverFailsSendsEvenAWaitingOne) {
  auto ch = bounded_channel<int>(1);
  auto tx = std::move(ch.first);
  ASSERT_TRUE(tx.send(1, Until::timeout(timeouts::event())));
  std::jthread waiting(
      [tx]() mutable { EXPECT_EQ(tx.send(2, Until::timeout(timeouts::event())).error(), WaitError::Closed); });
  // Gives the thread time to block on the full queue; a later start would get Closed as well.
  std::this_thread::sleep_for(20ms);
  { auto gone = std::move(ch.second); }
  waiting.join();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.send(3, Until::timeout(timeouts::event())).error(), WaitError::Closed);
}

TEST(BoundedChannel, ManySendersLoseNothing) {
  auto [tx, rx] = bounded_channel<int>(4);
  constexpr int kSenders = 4, kEach = 500;
  std::vector<std::jthread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([tx = tx, s]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(s * kEach + i, Until::timeout(timeouts::event())));
    });
  { auto drop = std::move(tx); }
  // Starts below 0, the first value of sender 0, so that value passes the check too.
  std::vector<int> last(kSenders, -1);
  int count = 0;
  // Ends on Closed, which needs the original `tx` dropped above as well as the threads' copies.
  while (auto v = rx.recv(Until::timeout(timeouts::event()))) {
    // The value carries its sender: 1203 / 500 is sender 2, at its i = 203.
    const int s = *v / kEach;
    EXPECT_GT(*v, last[s]);  // each sender's values keep their order
    last[s] = *v;
    ++count;
  }
  EXPECT_EQ(count, kSenders * kEach);
}

}  // namespace
}  // namespace varu::core::async
