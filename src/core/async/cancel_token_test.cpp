#include "core/async/cancel_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace varu::core::async {
namespace {

TEST(CancelToken, CopiesShareOneStateAndCancelIsSticky) {
  CancelToken a;
  CancelToken b = a;
  EXPECT_FALSE(b.is_cancelled());
  EXPECT_TRUE(b.cancel());
  EXPECT_FALSE(a.cancel());  // only the first call cancels
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_FALSE(CancelToken().is_cancelled());
}

TEST(CancelToken, ChildFollowsParentButNotTheOtherWay) {
  CancelToken parent;
  CancelToken child = parent.child();
  CancelToken grandchild = child.child();
  CancelToken sibling = parent.child();

  sibling.cancel();
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());

  parent.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  // A child made after the parent was cancelled starts cancelled.
  EXPECT_TRUE(parent.child().is_cancelled());
}

TEST(CancelToken, ChildOutlivesParentHandles) {
  CancelToken child;
  {
    CancelToken parent;
    child = parent.child();
  }
  EXPECT_FALSE(child.is_cancelled());
  child.cancel();
  EXPECT_TRUE(child.is_cancelled());
}

// The middle token's handles are gone; the grandchild still follows the root.
TEST(CancelToken, GrandchildFollowsTheRootThroughADroppedMiddle) {
  CancelToken root;
  CancelToken grandchild = root.child().child();
  root.cancel();
  EXPECT_TRUE(grandchild.is_cancelled());
}

TEST(CancelToken, AnyOfFiresOnTheFirstParent) {
  CancelToken a, b, c;
  std::vector<CancelToken> parents{a, b, c};
  CancelToken any = CancelToken::any_of(parents);
  EXPECT_FALSE(any.is_cancelled());
  b.cancel();
  EXPECT_TRUE(any.is_cancelled());
  EXPECT_FALSE(a.is_cancelled());
}

TEST(CancelToken, CallbacksRunOnceAndUnregister) {
  CancelToken t;
  int fired = 0, dropped = 0;
  auto keep = t.on_cancel([&] { ++fired; });
  {
    auto gone = t.on_cancel([&] { ++dropped; });
  }
  t.cancel();
  t.cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(dropped, 0);
  // Registered after the cancel: runs at once.
  int late = 0;
  auto r = t.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

// Many threads cancel while others register and drop callbacks: every
// callback still registered at the cancel runs exactly once.
TEST(CancelToken, CancelRacesWithRegistration) {
  for (int round = 0; round < 50; ++round) {
    CancelToken t;
    CancelToken child = t.child();
    std::atomic<int> fired{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<CancelCallback> kept(8);
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) {
        }
        kept[i] = child.on_cancel([&] { fired.fetch_add(1); });
        auto temp = child.on_cancel([] {});
      });
    }
    threads.emplace_back([&] {
      while (!go.load()) {
      }
      t.cancel();
    });
    go.store(true);
    for (auto& th : threads) th.join();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_EQ(fired.load(), 8) << "round " << round;
  }
}

}  // namespace
}  // namespace varu::core::async
