#include "content/pack/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace varu::content
