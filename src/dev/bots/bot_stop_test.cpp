#include "dev/bots/bot_stop.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "tests/support/log_capture.h"
#include "tests/support/test_client_process.h"

namespace varu::dev {
namespace {

TEST(BotStop, AFailedStopLeavesOneWarningAndNothingElse) {
  testing::TempDir dir;
  {
    testing::LogCapture log(dir, "warn");
    int calls = 0;
    auto ok = stop_bot_client(
        [&](std::string_view id) -> core::Status {
          ++calls;
          EXPECT_EQ(id, "bot-a");
          return {};
        },
        "bot-a");
    EXPECT_EQ(calls, 0);  // made unstarted
    ok->run();
    EXPECT_EQ(calls, 1);

    TestClientRegistry registry;
    stop_bot_client(registry, "ghost")->run();
    EXPECT_EQ(log.count("WARN"), 1u) << log.text();
    EXPECT_EQ(log.count("bot test: the bot didn't stop: There's no test client \"ghost\": dev_status lists them."),
              1u)
        << log.text();
    EXPECT_EQ(log.count("client=ghost"), 1u) << log.text();
  }
  {
    // Filtered above WARN: the stop still runs and leaves no trace.
    testing::TempDir quiet;
    testing::LogCapture log(quiet, "error");
    TestClientRegistry registry;
    stop_bot_client(registry, "ghost")->run();
    EXPECT_EQ(log.text(), "");
  }
}

TEST(BotStop, TheTaskStopsARealClientThroughTheRegistry) {
  testing::TempDir dir;
  testing::LogCapture log(dir, "warn");
  TestClientRegistry registry;
  testing::TestClientProcess a(registry, "bot-a", "Alice", dir / "a", "exec sleep 30");
  testing::TestClientProcess b(registry, "bot-b", "Bob", dir / "b", "exec sleep 30");
  stop_bot_client(registry, "bot-a")->run();
  EXPECT_EQ(WTERMSIG(a.wait_end()), SIGTERM);
  stop_bot_client([&](std::string_view id) { return stop_test_client(registry, id, {.term = std::chrono::seconds(5)}); },
                  "bot-b")
      ->run();
  EXPECT_EQ(WTERMSIG(b.wait_end()), SIGTERM);
  EXPECT_TRUE(registry.clients().empty());
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace varu::dev
