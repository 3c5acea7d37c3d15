#include "core/async/broadcast.h"
#include "tests/support/timeouts.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varu::core::async {
namespace {

namespace timeouts = varu::testing::timeouts;

using namespace std::chrono_literals;

// Reads one item that must be there already.
template <class T>
BroadcastItem<T> next(BroadcastReceiver<T>& rx) {
  auto r = rx.recv(Until::timeout(timeouts::event()));
  EXPECT_TRUE(r.has_value()) << wait_error_text(r.error());
  return r ? *r : BroadcastItem<T>(BroadcastLagged{~0ull});
}

TEST(Broadcast, EveryReceiverGetsWhatWasSentAfterItSubscribed) {
  BroadcastSender<int> tx(8);
  EXPECT_EQ(tx.send(0), 0u);  // nobody listens: dropped
  auto a = tx.subscribe();
  EXPECT_EQ(tx.send(1), 1u);
  auto b = tx.subscribe();
  EXPECT_EQ(tx.send(2), 2u);
  EXPECT_EQ(next(a), BroadcastItem<int>(1));
  EXPECT_EQ(next(a), BroadcastItem<int>(2));
  EXPECT_EQ(next(b), BroadcastItem<int>(2));
  EXPECT_EQ(a.recv(Until::timeout(10ms)).error(), WaitError::TimedOut);
  {
    auto gone = tx.subscribe();
    EXPECT_EQ(tx.receiver_count(), 3u);
  }
  EXPECT_EQ(tx.receiver_count(), 2u);
}

// The channel holds 4096; a receiver that read nothing while 5000 passed
// hears of the 904 it lost, then gets the 4096 held, oldest first.
TEST(Broadcast, ASlowReceiverIsToldHowManyItLost) {
  BroadcastSender<std::shared_ptr<const int>> tx(4096);
  auto slow = tx.subscribe();
  auto fast = tx.subscribe();
  for (int i = 0; i < 5000; ++i) {
    tx.send(std::make_shared<const int>(i));
    if (i < 10) {
      ASSERT_EQ(*std::get<0>(next(fast)), i);
    }
  }
  EXPECT_EQ(slow.pending(), 5000u);
  EXPECT_EQ(std::get<BroadcastLagged>(next(slow)).missed, 904u);
  for (int i = 904; i < 5000; ++i) {
    auto item = next(slow);
    ASSERT_EQ(item.index(), 0u) << i;
    ASSERT_EQ(*std::get<0>(item), i);
  }
  EXPECT_EQ(slow.recv(Until::timeout(10ms)).error(), WaitError::TimedOut);
  // The fast one stopped reading after ten: it lost 5000 - 4096 - 10.
  EXPECT_EQ(std::get<BroadcastLagged>(next(fast)).missed, 894u);
  EXPECT_EQ(*std::get<0>(next(fast)), 904);
}

// A held value is let go once every receiver that was there when it was
// sent has read it or left: a large event doesn't outlive its readers.
TEST(Broadcast, AValueIsLetGoOnceEveryReceiverOfItReadOrLeft) {
  BroadcastSender<std::shared_ptr<const int>> tx(16);
  auto a = tx.subscribe();
  std::optional<BroadcastReceiver<std::shared_ptr<const int>>> b(tx.subscribe());
  auto first = std::make_shared<const int>(1);
  std::weak_ptr<const int> first_held = first;
  tx.send(std::move(first));
  auto late = tx.subscribe();  // never reads the first: it doesn't count
  auto second = std::make_shared<const int>(2);
  std::weak_ptr<const int> second_held = second;
  tx.send(std::move(second));

  EXPECT_EQ(*std::get<0>(next(a)), 1);
  EXPECT_FALSE(first_held.expired());  // b hasn't read it
  EXPECT_EQ(*std::get<0>(next(*b)), 1);
  EXPECT_TRUE(first_held.expired());

  EXPECT_EQ(*std::get<0>(next(a)), 2);
  EXPECT_EQ(*std::get<0>(next(late)), 2);
  EXPECT_FALSE(second_held.expired());
  b.reset();  // left without reading it
  EXPECT_TRUE(second_held.expired());
  EXPECT_EQ(a.recv(Until::timeout(10ms)).error(), WaitError::TimedOut);
}

TEST(Broadcast, ClosingWithTheLastSenderLetsReceiversDrainFirst) {
  std::optional<BroadcastSender<std::string>> tx(std::in_place, 4);
  auto rx = tx->subscribe();
  auto second = std::make_optional(*tx);  // a copy is a second sender
  tx->send("a");
  tx.reset();
  second->send("b");
  EXPECT_EQ(rx.recv(Until::timeout(10ms)).value(), BroadcastItem<std::string>("a"));
  second.reset();
  EXPECT_EQ(rx.recv(Until::timeout(timeouts::event())).value(), BroadcastItem<std::string>("b"));
  EXPECT_EQ(rx.recv(Until::timeout(timeouts::event())).error(), WaitError::Closed);
}

TEST(Broadcast, AWaitEndsOnItsTokenOrWhenTheChannelCloses) {
  BroadcastSender<int> tx(4);
  auto rx = tx.subscribe();
  CancelToken stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    stop.cancel();
  });
  EXPECT_EQ(rx.recv(Until(stop, 5s)).error(), WaitError::Cancelled);
  canceller.join();

  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    tx.close();
  });
  EXPECT_EQ(rx.recv(Until::timeout(timeouts::event())).error(), WaitError::Closed);
  closer.join();
  EXPECT_EQ(tx.send(1), 0u);  // a closed sender sends nothing
}

// Several senders and waiting receivers at once: each receiver gets every
// value exactly once, and each sender's values in its order.
TEST(Broadcast, ConcurrentSendersAndWaitingReceiversLoseNothingWithinCapacity) {
  constexpr int kSenders = 4, kEach = 500, kReceivers = 3;
  BroadcastSender<int> tx(kSenders * kEach);
  std::vector<BroadcastReceiver<int>> rxs;
  for (int r = 0; r < kReceivers; ++r) rxs.push_back(tx.subscribe());
  std::vector<std::vector<int>> got(kReceivers);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReceivers; ++r)
    readers.emplace_back([&, r] {
      for (int n = 0; n < kSenders * kEach; ++n) {
        auto item = rxs[r].recv(Until::timeout(timeouts::event()));
        if (!item || item->index() != 0) return;
        got[r].push_back(std::get<0>(*item));
      }
    });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s, own = tx]() mutable {
      for (int i = 0; i < kEach; ++i) own.send(s * kEach + i);
    });
  for (auto& t : senders) t.join();
  for (auto& t : readers) t.join();
  for (const auto& values : got) {
    ASSERT_EQ(values.size(), std::size_t{kSenders * kEach});
    std::vector<int> last(kSenders, -1);
    for (int v : values) {
      EXPECT_GT(v % kEach, last[v / kEach]);
      last[v / kEach] = v % kEach;
    }
  }
}

}  // namespace
}  // namespace varu::core::async
