#include "core/async/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace varu::core::async {
namespace {

using namespace std::chrono_literals;

TEST(BoundedChannel, DeliversInOrderAndWaitsForRoom) {
  auto [tx, rx] = bounded_channel<int>(2);
  ASSERT_TRUE(tx.send(1, Until::timeout(1s)));
  ASSERT_TRUE(tx.send(2, Until::timeout(1s)));
  // Full: a send waits until its limit.
  EXPECT_EQ(tx.send(3, Until::timeout(20ms)).error(), WaitError::TimedOut);
  std::jthread late([tx = tx]() mutable { EXPECT_TRUE(tx.send(3, Until::timeout(5s))); });
  EXPECT_EQ(rx.recv(Until::timeout(1s)).value(), 1);
  EXPECT_EQ(rx.recv(Until::timeout(5s)).value(), 2);
  EXPECT_EQ(rx.recv(Until::timeout(5s)).value(), 3);
  EXPECT_EQ(rx.recv(Until::timeout(20ms)).error(), WaitError::TimedOut);
}

TEST(BoundedChannel, TheReceiverSeesQueuedValuesThenTheClose) {
  auto ch = bounded_channel<std::string>(8);
  auto rx = std::move(ch.second);
  {
    auto tx = std::move(ch.first);
    auto copy = tx;
    ASSERT_TRUE(tx.send("a", Until::timeout(1s)));
    ASSERT_TRUE(copy.send("b", Until::timeout(1s)));
  }
  EXPECT_EQ(rx.recv(Until::timeout(1s)).value(), "a");
  EXPECT_EQ(rx.recv(Until::timeout(1s)).value(), "b");
  EXPECT_EQ(rx.recv(Until::timeout(1s)).error(), WaitError::Closed);
}

TEST(BoundedChannel, ADroppedReceiverFailsSendsEvenAWaitingOne) {
  auto ch = bounded_channel<int>(1);
  auto tx = std::move(ch.first);
  ASSERT_TRUE(tx.send(1, Until::timeout(1s)));
  std::jthread waiting([tx]() mutable { EXPECT_EQ(tx.send(2, Until::timeout(10s)).error(), WaitError::Closed); });
  std::this_thread::sleep_for(20ms);
  { auto gone = std::move(ch.second); }
  waiting.join();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.send(3, Until::timeout(1s)).error(), WaitError::Closed);
}

TEST(BoundedChannel, ManySendersLoseNothing) {
  auto [tx, rx] = bounded_channel<int>(4);
  constexpr int kSenders = 4, kEach = 500;
  std::vector<std::jthread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([tx = tx, s]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(s * kEach + i, Until::timeout(10s)));
    });
  { auto drop = std::move(tx); }
  std::vector<int> last(kSenders, -1);
  int count = 0;
  while (auto v = rx.recv(Until::timeout(10s))) {
    const int s = *v / kEach;
    EXPECT_GT(*v, last[s]);  // each sender's values keep their order
    last[s] = *v;
    ++count;
  }
  EXPECT_EQ(count, kSenders * kEach);
}

}  // namespace
}  // namespace varu::core::async
