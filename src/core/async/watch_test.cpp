#include "core/async/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/async/waiting_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::core::async {
namespace {

namespace timeouts = varu::testing::timeouts;

using namespace std::chrono_literals;

// A run's outcome as its subscribers see it: not finished, then the result.
using Outcome = std::optional<std::string>;

TEST(Watch, EverySubscriberSeesTheLatestValue) {
  auto [tx, rx] = watch_channel<Outcome>(std::nullopt);
  constexpr int subscribers = 8;
  std::vector<std::thread> threads;
  std::atomic<int> saw{0};
  for (int i = 0; i < subscribers; ++i)
    threads.emplace_back([&, sub = tx.subscribe()]() mutable {
      auto v = sub.wait_for([](const Outcome& o) { return o.has_value(); }, Until::timeout(timeouts::event()));
      if (v && **v == "ok") ++saw;
    });
  tx.send(std::string("ok"));
  for (auto& t : threads) t.join();
  EXPECT_EQ(saw.load(), subscribers);
  // A late subscriber gets the value at once.
  EXPECT_EQ(
      **tx.subscribe().wait_for([](const Outcome& o) { return o.has_value(); }, Until::timeout(timeouts::event())),
      "ok");
  EXPECT_EQ(*rx.borrow(), "ok");
}

TEST(Watch, ChangedWaitsForAnUnseenValue) {
  auto [tx, rx] = watch_channel(0);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.changed(Until::timeout(10ms)).error(), WaitError::TimedOut);
  tx.send(1);
  tx.send(2);  // values in between may be skipped: only the latest is kept
  EXPECT_TRUE(rx.has_changed());
  EXPECT_TRUE(rx.changed(Until::timeout(timeouts::event())));
  EXPECT_EQ(rx.borrow(), 2);
  EXPECT_FALSE(rx.has_changed());
  tx.modify([](int& v) { v += 40; });
  EXPECT_TRUE(rx.changed(Until::timeout(timeouts::event())));
  EXPECT_EQ(rx.borrow(), 42);
}

TEST(Watch, DroppedSenderClosesButKeepsTheLastValue) {
  auto ch = watch_channel<int>(0);
  auto rx = ch.second;
  std::thread waiter([rx]() mutable {
    EXPECT_EQ(rx.wait_for([](int v) { return v > 5; }, Until::timeout(timeouts::event())).error(), WaitError::Closed);
  });
  ch.first.send(3);
  {
    auto gone = std::move(ch.first);
  }
  waiter.join();
  EXPECT_TRUE(rx.changed(Until::timeout(timeouts::event())));  // the value sent before the close is still new
  EXPECT_EQ(rx.changed(Until::timeout(timeouts::event())).error(), WaitError::Closed);
  EXPECT_EQ(rx.borrow(), 3);
  // A test the last value passes still succeeds on a closed channel.
  EXPECT_EQ(rx.wait_for([](int v) { return v == 3; }, Until::timeout(timeouts::event())).value(), 3);
}

TEST(Watch, WaitingCountsTheReceiversInAWait) {
  auto [tx, rx] = watch_channel(0);
  EXPECT_EQ(rx.changed(Until::timeout(1ms)).error(), WaitError::TimedOut);
  EXPECT_EQ(rx.waiting(), 0u);  // a wait that timed out is no longer counted
  std::thread on_change(
      [sub = tx.subscribe()]() mutable { EXPECT_TRUE(sub.changed(Until::timeout(timeouts::event()))); });
  std::thread on_value([sub = tx.subscribe()]() mutable {
    EXPECT_EQ(sub.wait_for([](int v) { return v == 1; }, Until::timeout(timeouts::event())).value(), 1);
  });
  // Once both are counted, neither can miss the value.
  testing::await_waiting(rx, 2);
  tx.send(1);
  on_change.join();
  on_value.join();
  EXPECT_EQ(rx.waiting(), 0u);
}

}  // namespace
}  // namespace varu::core::async
