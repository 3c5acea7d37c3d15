/*
 * Runs the idle reaper on its own thread against three lean clients, of which just one has been
 * unused for longer than the limit, then cancels it and checks that the thread ends promptly.
 */
#include "dev/host/dev_host.h"
#include "dev/workspace/workspace_services.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "core/util/time.h"
#include "dev/clients/test_client_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_client_process.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

TEST(IdleReaper, StopsOnlyIdleLeanClientsAndEndsWithTheHost) {
  testing::TempDir dir;
  testing::LogCapture log(dir, "varu_dev::host=info");
  dir.write("dev/dev.json", R"({"clientIdleMinutes": 1})");
  auto manager = DevManager::open(dir / "dev", with_workspaces({}));
  ASSERT_TRUE(manager);
  const std::uint64_t now = core::now_unix_ms();
  testing::TestClientProcess idle((*manager)->test_clients(), "idle", "Idle", dir / "idle", "exec sleep 30",
                                  ClientState::InGame, true);
  // The limit is 1 minute, or 60,000 ms, so a last use 61,000 ms ago is one second past it.
  idle.client()->touch(now - 61'000);
  (*manager)->test_clients().add(test_client("busy", ClientState::InGame, true, now));
  (*manager)->test_clients().add(test_client("gone", ClientState::Crashed, true, 0));

  core::async::CancelToken shutdown;
  // The checks before the join are EXPECTs: an ASSERT that returned early would destroy a joinable
  // thread, which terminates the process.
  std::thread reaper([&] { stop_idle_lean_clients(**manager, shutdown); });
  // The first look comes at once.
  EXPECT_TRUE(varu::testing::eventually([&] { return log.count("stopping it") > 0; }));
  const auto cancelled = std::chrono::steady_clock::now();
  shutdown.cancel();
  reaper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, varu::testing::timeouts::event())
      << "the reaper waited for its next look";
  EXPECT_EQ(log.count("lean test client idle for 1 min: stopping it client=idle"), 1u) << log.text();
  // One stop line in total means neither "busy", used just now, nor "gone", already crashed, was
  // stopped.
  EXPECT_EQ(log.count("stopping it"), 1u) << log.text();
  EXPECT_EQ(WTERMSIG(idle.wait_end()), SIGTERM);
  EXPECT_FALSE((*manager)->test_clients().find("idle"));
}

}  // namespace
}  // namespace varu::dev
