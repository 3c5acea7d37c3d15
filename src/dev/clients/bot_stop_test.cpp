/*
 * Checks that stop_bot_client only hands back work, which does nothing until run() is called, and
 * that a failed stop shows up in the log alone, as one WARN line naming the client.
 */
#include "dev/clients/bot_stop.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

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

    // A fresh registry holds no client, so stopping "ghost" has to fail; the log is where the
    // failure must appear.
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

}  // namespace
}  // namespace varu::dev
