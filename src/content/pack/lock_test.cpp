#include "content/pack/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/check.h"
#include "content/content/store.h"
#include "core/async/cancel_token.h"

namespace varu::content {
namespace {

using core::async::Until;

TEST(PackLock, ASecondRunWaitsAndCanBeCancelledWhileItWaits) {
  const std::filesystem::path meta = "/tmp/varu-pack-lock-test/i/.varu";
  auto first = pack_lock(meta, Until::forever());
  ASSERT_TRUE(first);

  // Another spelling of the same folder waits; a cancelled wait gives up.
  core::async::CancelToken token;
  std::atomic<bool> gave_up = false;
  std::thread cancelled([&] {
    auto r = pack_lock("/tmp/varu-pack-lock-test/i/./.varu/", Until(token));
    gave_up = !r && r.error().is_cancelled();
  });
  std::atomic<bool> got = false;
  std::thread waiting([&] {
    auto r = pack_lock(meta, Until::forever());
    got = r.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);
  token.cancel();
  cancelled.join();
  EXPECT_TRUE(gave_up);
  EXPECT_FALSE(got);

  // Another instance is not held up.
  EXPECT_TRUE(pack_lock("/tmp/varu-pack-lock-test/j/.varu", Until::timeout(std::chrono::seconds(5))));

  first->unlock();
  waiting.join();
  EXPECT_TRUE(got);
}

TEST(PackLock, IsTakenOutsideTheContentLockOnly) {
  const std::filesystem::path meta = "/tmp/varu-pack-lock-test/k/.varu";
  const std::filesystem::path index = meta / "content.json";
  EXPECT_FALSE(content_lock_taken_here());
  {
    // The pack lock first, then the content lock inside it.
    auto pack = pack_lock(meta, Until::forever());
    ASSERT_TRUE(pack);
    const ContentLockGuard content = content_index_lock(index);
    EXPECT_TRUE(content.owns_lock());
    EXPECT_TRUE(content_lock_taken_here());
  }
  EXPECT_FALSE(content_lock_taken_here());

  // A content lock handed to another thread counts for its taker until it
  // is dropped there.
  ContentLockGuard handed = content_index_lock(index);
  ContentLockGuard moved = std::move(handed);
  EXPECT_TRUE(content_lock_taken_here());
  std::thread([guard = std::move(moved)]() mutable { const ContentLockGuard dropped = std::move(guard); }).join();
  EXPECT_FALSE(content_lock_taken_here());
  EXPECT_TRUE(pack_lock(meta, Until::forever()));

#if VARU_DCHECK_IS_ON
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const ContentLockGuard content = content_index_lock(index);
        static_cast<void>(pack_lock("/tmp/varu-pack-lock-test/l/.varu", Until::forever()));
      },
      "content_lock_taken_here");
#endif
}

}  // namespace
}  // namespace varu::content
