#include "app/startup/dev_host_mode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/support/curl_peer.h"
#include "tests/support/launcher_process.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;

struct LauncherRun {
  int status = -1;
  std::string stderr_text;
};

// Runs the launcher executable with `args` and VARU_LAUNCHER_HOME=`home`,
// no display, and collects its standard error.
LauncherRun run_launcher(const std::string& args, const fs::path& home, const fs::path& scratch) {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "varu-launcher";
  const fs::path err = scratch / "stderr.txt";
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY VARU_LAUNCHER_HOME='" + home.string() + "' timeout 30 '" +
                          exe.string() + "' " + args + " </dev/null >/dev/null 2>'" + err.string() + "'";
  LauncherRun r;
  r.status = std::system(cmd.c_str());
  r.stderr_text = varu::testing::TempDir::read(err);
  return r;
}

bool launcher_built() { return fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "varu-launcher"); }

using namespace std::chrono_literals;

// A dev host started in the background, killed at the end if still there.
varu::testing::LauncherProcess start_host(const fs::path& home, const fs::path& output) {
  return varu::testing::start_launcher_process(fs::read_symlink("/proc/self/exe").parent_path() / "varu-launcher",
                                               {"--dev-host"}, {"VARU_LAUNCHER_HOME=" + home.string()}, output);
}

// The host's `host.json` once it names `pid`; none after 60 s.
std::optional<nlohmann::json> await_host_info(const fs::path& home, pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    const auto text = varu::testing::TempDir::read(home / "dev" / "host.json");
    if (!text.empty()) {
      const auto j = nlohmann::json::parse(text, nullptr, false);
      if (j.is_object() && j.value("pid", 0) == pid) return j;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

TEST(DevHostMode, HostAnnouncesItselfKeepsOthersOutAndStopsOnSigterm) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  auto host = start_host(home, dir / "host.txt");
  ASSERT_GT(host.pid, 0);
  const auto info = await_host_info(home, host.pid);
  ASSERT_TRUE(info) << varu::testing::TempDir::read(dir / "host.txt");

  const fs::path file = home / "dev" / "host.json";
  const std::string text = varu::testing::TempDir::read(file);
  EXPECT_EQ(text.back(), '}');
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::regex_match((*info)["url"].get<std::string>(), std::regex(R"(http://127\.0\.0\.1:[0-9]+)")));
  EXPECT_TRUE(std::regex_match((*info)["token"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ((*info)["protocol"], 1);
  EXPECT_EQ(varu::testing::TempDir::read(home / "dev" / "host.lock"), std::to_string(host.pid) + "\n");

  // The live record, asked by an independent client, is the file's.
  const auto live = varu::testing::curl(dir.path(), {"-H", "Authorization: Bearer " + (*info)["token"].get<std::string>()},
                                        (*info)["url"].get<std::string>() + "/api/info");
  ASSERT_EQ(live.status, 200);
  EXPECT_EQ(nlohmann::json::parse(live.body)["pid"], host.pid);

  // A second host waits about 500 ms for the lock, then leaves quietly.
  const auto start = std::chrono::steady_clock::now();
  const LauncherRun second = run_launcher("--dev-host", home, dir.path());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(second.status));
  EXPECT_EQ(WEXITSTATUS(second.status), 0);
  EXPECT_EQ(second.stderr_text.find("dev host:"), std::string::npos) << second.stderr_text;
  EXPECT_GE(took, 500ms);
  EXPECT_EQ(varu::testing::TempDir::read(file), text);

  ::kill(host.pid, SIGTERM);
  EXPECT_TRUE(exited_with(host.wait_exit(30s), 0));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(home / "dev" / "host.lock"));
  EXPECT_NE(varu::testing::TempDir::read(dir / "host.txt").find("dev host stopping (its servers keep running)"),
            std::string::npos);
}

TEST(DevHostMode, DeadHostsLockIsTakenOverWithANewPortAndToken) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  const fs::path home = dir / "data";
  std::optional<nlohmann::json> first;
  {
    auto host = start_host(home, dir / "first.txt");
    first = await_host_info(home, host.pid);
    ASSERT_TRUE(first);
    ::kill(host.pid, SIGKILL);  // leaves its host.json and lock file behind
    host.wait_exit(10s);
  }
  auto next = start_host(home, dir / "next.txt");
  const auto second = await_host_info(home, next.pid);
  ASSERT_TRUE(second) << varu::testing::TempDir::read(dir / "next.txt");
  EXPECT_NE((*second)["token"], (*first)["token"]);
  EXPECT_NE((*second)["url"], (*first)["url"]);
  EXPECT_EQ(varu::testing::TempDir::read(home / "dev" / "host.lock"), std::to_string(next.pid) + "\n");

  // At its end the host leaves alone a host.json another host wrote.
  nlohmann::ordered_json other = nlohmann::ordered_json::parse(varu::testing::TempDir::read(home / "dev" / "host.json"));
  other["pid"] = 1;
  std::ofstream(home / "dev" / "host.json") << other.dump(2);
  const auto answer = varu::testing::curl(
      dir.path(),
      {"-H", "Authorization: Bearer " + (*second)["token"].get<std::string>(), "--data",
       R"({"method":"dev_host_shutdown","params":{"stopServers":false}})"},
      (*second)["url"].get<std::string>() + "/api/call");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(nlohmann::json::parse(answer.body), (nlohmann::json{{"ok", true}, {"result", nullptr}}));
  EXPECT_TRUE(exited_with(next.wait_exit(30s), 0));
  EXPECT_EQ(nlohmann::json::parse(varu::testing::TempDir::read(home / "dev" / "host.json"))["pid"], 1);
}

TEST(DevHostMode, DataFolderFailureIsReportedWithItsCode) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  const auto file = dir.write("not-a-folder", "x");
  const LauncherRun r = run_launcher("--dev-host", file, dir.path());
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_EQ(r.stderr_text.rfind("dev host: [io] ", 0), 0u) << r.stderr_text;
}

TEST(DevHostMode, OnlyTheFirstArgumentSelectsIt) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  const LauncherRun r = run_launcher("--other --dev-host", dir / "data", dir.path());
  EXPECT_EQ(r.stderr_text.find("dev host:"), std::string::npos) << r.stderr_text;
  // The desktop start ran instead: without a display it fails, and says so
  // in its log file.
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  const auto log = varu::testing::TempDir::read(dir / "data" / "logs" / "launcher.log");
  EXPECT_NE(log.find("Varu Launcher couldn't start: no display to open the window on"), std::string::npos) << log;
}

TEST(DevHostMode, ExitStatusOfOutcomes) {
  EXPECT_EQ(dev_host_exit_status({}), 0);
  EXPECT_EQ(dev_host_exit_status(core::fail(
                core::CoreError::area("dev_host_running", "A dev host already runs for this launcher."))),
            0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(dev_host_exit_status(core::fail(core::CoreError::area("boom", "It broke.", {}, "the detail"))), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dev host: [boom] It broke. the detail\n");
}

}  // namespace
}  // namespace varu::app
