#include "dev/workspace/server_starts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "core/command_error.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/server_bench_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

// Arrival order decides: a takeover waiting for the server's operation lock
// gets it before a start that came later, and that start then finds the
// server running under the host and is refused without starting another.
TEST(ServerStarts, AStartWaitsForTheTakeoverBeforeIt) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench b;
  fs::copy_file(*testing::fake_dev_server_jar(), b.files / "fake.jar");
  b.entry->update_config([](ServerConfig& c) {
    c.jar = "fake.jar";
    c.memory_mb = 256;
  });
  ASSERT_TRUE(write_server_config(b.home / "dev", b.entry->config(), b.entry->record_folder));

  auto held = b.entry->operation_lock.lock(core::async::Until::forever());
  ASSERT_TRUE(held);
  std::optional<core::Result<ServerInfo>> taken, started;
  std::thread takeover([&] { taken = takeover_server(*b.manager, "paper"); });
  ASSERT_TRUE(testing::eventually([&] { return b.entry->operation_lock.waiting() == 1; }));
  StartOptions options;
  options.java = testing::system_jdk_java()->string();
  std::thread start([&] { started = start_server_with_backends(*b.manager, "paper", options); });
  ASSERT_TRUE(testing::eventually([&] { return b.entry->operation_lock.waiting() == 2; }));
  EXPECT_FALSE(b.entry->run()) << "nothing starts while the lock is held";
  held->unlock();
  takeover.join();
  start.join();

  ASSERT_TRUE(taken && *taken) << (taken && !*taken ? taken->error().to_string() : "");
  ASSERT_TRUE(started && !*started);
  EXPECT_EQ(core::error_code(started->error()), "dev_server_running");
  ASSERT_TRUE(b.entry->run());
  EXPECT_EQ(b.entry->run()->pid, (*taken)->pid);
}

}  // namespace
}  // namespace varu::dev
