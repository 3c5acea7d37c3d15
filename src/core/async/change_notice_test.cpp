/*
 * Checks that notifies made before a wait collapse into one wake-up, and that a wait ends on a
 * notify from another thread or on a cancel.
 */
#include "core/async/change_notice.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/async/cancel_token.h"

namespace varu::core::async {
namespace {

TEST(ChangeNotice, KeepsOneWakeUpForTheNextWait) {
  ChangeNotice notice;
  EXPECT_EQ(notice.wait(Until::timeout(std::chrono::milliseconds(0))), ChangeNotice::Woken::TimedOut);
  notice.notify();
  notice.notify();
  notice.notify();
  EXPECT_TRUE(notice.pending());
  EXPECT_EQ(notice.wait(Until::forever()), ChangeNotice::Woken::Notified);
  EXPECT_FALSE(notice.pending());
  EXPECT_EQ(notice.wait(Until::timeout(std::chrono::milliseconds(0))), ChangeNotice::Woken::TimedOut);
}

TEST(ChangeNotice, WakesAWaiterAndEndsOnCancel) {
  ChangeNotice notice;
  // Either order passes: a notify that comes before the wait is kept for it.
  std::thread giver([&] { notice.notify(); });
  EXPECT_EQ(notice.wait(Until::forever()), ChangeNotice::Woken::Notified);
  giver.join();

  CancelToken stop;
  std::thread canceller([&] { stop.cancel(); });
  // The wait above took the only wake-up, so just the cancel can end this one.
  EXPECT_EQ(notice.wait(stop), ChangeNotice::Woken::Cancelled);
  canceller.join();
}

}  // namespace
}  // namespace varu::core::async
