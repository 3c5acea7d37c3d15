/*
 * Checks who runs the work in Ahead: the taking thread, a blocking-pool thread or nobody. HeldPool
 * occupies the only blocking thread so that the taker or the drop wins the claim; the other cases
 * wait on a latch counted down inside the work, so the pool has surely claimed it first.
 */
#include "core/async/ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

namespace varu::core::async {
namespace {

using namespace std::chrono_literals;

// A runtime whose one blocking thread is held until `let_go`: work started
// ahead on it can't begin.
struct HeldPool {
  // Counted down by the blocking thread once it is occupied; the constructor waits for this, so a
  // test never starts with that thread still free.
  std::latch held{1};
  std::latch released{1};
  std::atomic<bool> let_go_once{false};
  Runtime rt{Runtime::Options{.workers = 1, .max_blocking = 1}};  // ends first
  HeldPool() {
    rt.spawn_blocking([this] {
      held.count_down();
      released.wait();
    }).detach();  // ends once let go
    held.wait();
  }
  ~HeldPool() { let_go(); }
  void let_go() {
    // Tests call this before the destructor does; the exchange lets one call through, as counting
    // a latch below zero is undefined.
    if (!let_go_once.exchange(true)) released.count_down();
  }
};

TEST(Ahead, TheTakerDoesWorkThePoolHasNotBegun) {
  HeldPool pool;
  Runtime::Enter on(pool.rt);
  std::atomic<int> runs{0};
  Ahead<std::thread::id> ahead([&] {
    ++runs;
    return std::this_thread::get_id();
  });
  auto got = ahead.take();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::this_thread::get_id());
  pool.let_go();
  pool.rt.shutdown();  // the pool's turn comes and finds the work done
  EXPECT_EQ(runs.load(), 1);

  // Untaken, it is skipped altogether.
  HeldPool other;
  Runtime::Enter on_other(other.rt);
  bool ran = false;
  { Ahead<int> dropped([&] { return ran = true, 1; }); }
  other.let_go();
  other.rt.shutdown();
  EXPECT_FALSE(ran);
}

TEST(Ahead, WorkThePoolHasBegunIsAwaitedByTheTakerAndTheDrop) {
  Runtime rt(Runtime::Options{.workers = 1, .max_blocking = 2});
  Runtime::Enter on(rt);
  for (const bool take : {true, false}) {
    SCOPED_TRACE(take ? "taken" : "dropped");
    std::latch begun{1}, gate{1};
    std::atomic<bool> ended{false};
    std::thread::id worker;
    std::optional<Ahead<int>> ahead;
    ahead.emplace([&] {
      worker = std::this_thread::get_id();
      begun.count_down();
      gate.wait();
      ended = true;
      return 42;
    });
    // Past this point the pool holds the claim, so take and reset must both wait. Without it, the
    // drop could claim first, skip the work and leave ended false.
    begun.wait();
    std::thread opener([&] {
      std::this_thread::sleep_for(20ms);
      gate.count_down();
    });
    if (take) {
      auto got = ahead->take();
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, 42);
    }
    // After a take the handle is empty and this returns at once; in the false pass it blocks until
    // the gate opens.
    ahead.reset();
    EXPECT_TRUE(ended.load());
    EXPECT_NE(worker, std::this_thread::get_id());
    opener.join();
  }
}

TEST(Ahead, WorkThatThrowsIsAbandonedOnEitherThread) {
  {
    HeldPool pool;
    Runtime::Enter on(pool.rt);
    Ahead<int> here([]() -> int { throw std::runtime_error("no"); });
    EXPECT_EQ(here.take(), Waited<int>(std::unexpected(WaitError::Abandoned)));
  }
  Runtime rt(Runtime::Options{.workers = 1, .max_blocking = 1});
  Runtime::Enter on(rt);
  std::latch begun{1};
  Ahead<int> there([&]() -> int {
    begun.count_down();
    throw std::runtime_error("no");
  });
  begun.wait();
  EXPECT_EQ(there.take(), Waited<int>(std::unexpected(WaitError::Abandoned)));
  // The first take moved the state out, so this one returns at the null check.
  EXPECT_EQ(there.take(), Waited<int>(std::unexpected(WaitError::Abandoned)));  // taken once
}

}  // namespace
}  // namespace varu::core::async
