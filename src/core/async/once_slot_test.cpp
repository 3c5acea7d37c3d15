/*
 * Checks that the slot keeps its first value, recovers from a maker that throws, and picks one
 * winner among racing setters.
 */
#include "core/async/once_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace varu::core::async {
namespace {

TEST(OnceSlot, FirstSetStaysAndLaterOnesAreDropped) {
  OnceSlot<std::string> slot;
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_TRUE(slot.set("first"));
  EXPECT_FALSE(slot.set("second"));
  ASSERT_NE(slot.get(), nullptr);
  EXPECT_EQ(*slot.get(), "first");
  // The slot is full, so the maker is not run and the stored value comes back.
  EXPECT_EQ(slot.get_or_init([] { return std::string("never"); }), "first");
}

// A maker that throws leaves the slot empty; the next call makes it anew.
TEST(OnceSlot, AMakerThatThrowsLeavesTheSlotEmpty) {
  OnceSlot<std::string> slot;
  int makes = 0;
  EXPECT_THROW(slot.get_or_init([&]() -> std::string {
    ++makes;
    throw std::runtime_error("no value");
  }),
               std::runtime_error);
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_EQ(slot.get_or_init([&] {
    ++makes;
    return std::string("made");
  }),
            "made");
  // One call threw and one stored its value, so the maker ran twice; the slot is now full and
  // refuses `set`.
  EXPECT_EQ(makes, 2);
  EXPECT_FALSE(slot.set("later"));
}

// Racing setters: exactly one wins, and nobody who returns sees the slot empty.
TEST(OnceSlot, ConcurrentSetsHaveOneWinner) {
  for (int round = 0; round < 50; ++round) {
    OnceSlot<std::unique_ptr<int>> slot;
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        // Threads spin here until all eight exist, so that their `set` calls come close together.
        while (!go.load()) {
        }
        if (slot.set(std::make_unique<int>(i))) ++winners;
        // Losers see a value too: they either found `ready_` set or waited on the mutex until the
        // winner had stored.
        EXPECT_NE(slot.get(), nullptr);
      });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
  }
}

}  // namespace
}  // namespace varu::core::async
