#include "core/util/child_process.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/async/cancel_token.h"

namespace varu::core {
namespace {

using namespace std::chrono_literals;

ChildProcess start_shell(const std::string& script) {
  auto child = ChildProcess::start({.argv = {"/bin/sh", "-c", script}, .env = environment_without({})});
  EXPECT_TRUE(child) << child.error().message();
  return std::move(*child);
}

bool pid_exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(ChildProcess, WaitsAndWordsHowTheChildEnded) {
  struct Case {
    const char* script;
    std::string text;
    std::optional<int> code;
    std::optional<int> signal;
  };
  const Case cases[] = {
      {"exit 0", "exit code 0", 0, std::nullopt},
      {"exit 3", "exit code 3", 3, std::nullopt},
      {"kill -TERM $$", "signal: 15 (SIGTERM)", std::nullopt, SIGTERM},
      {"kill -KILL $$", "signal: 9 (SIGKILL)", std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    ChildProcess child = start_shell(c.script);
    auto status = child.wait();
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(exit_status_text(*status), c.text) << c.script;
    EXPECT_EQ(exit_code_of(*status), c.code) << c.script;
    EXPECT_EQ(signal_of(*status), c.signal) << c.script;
    EXPECT_EQ(child.status(), *status) << c.script;
    EXPECT_EQ(child.try_wait(), *status) << c.script;  // reaped once, then remembered
  }

  auto missing = ChildProcess::start({.argv = {"/no/such/program"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(ChildProcess, ACancelledWaitLeavesTheChildRunning) {
  ChildProcess child = start_shell("exec sleep 30");
  EXPECT_FALSE(child.try_wait());
  const auto before = std::chrono::steady_clock::now();
  child.wait_for(100ms);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 90ms);

  async::CancelToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    token.cancel();
  });
  auto waited = child.wait(&token);
  canceller.join();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().is_cancelled());
  EXPECT_FALSE(child.try_wait());

  child.kill(SIGKILL);
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(signal_of(*status), SIGKILL);
}

TEST(ChildProcess, TheEndIsSeenBeforeThePidIsLetGo) {
  ChildProcess child = start_shell("exit 0");
  const pid_t pid = child.pid();
  bool seen_while_held = false;
  auto status = child.wait(nullptr, [&] { seen_while_held = pid_exists(pid); });
  ASSERT_TRUE(status);
  EXPECT_TRUE(seen_while_held);  // still a zombie of ours when `on_gone` ran
  EXPECT_FALSE(pid_exists(pid));

  // Left to the background, the child is reaped all the same.
  ChildProcess left = start_shell("exit 0");
  const pid_t left_pid = left.pid();
  std::move(left).reap_in_background();
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (pid_exists(left_pid) && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(pid_exists(left_pid));
}

}  // namespace
}  // namespace varu::core
