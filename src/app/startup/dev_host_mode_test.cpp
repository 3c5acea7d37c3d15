#include "app/startup/dev_host_mode.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>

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

TEST(DevHostMode, HostThatCantStartPrintsItsLineAndExitsWithOne) {
  if (!launcher_built()) GTEST_SKIP() << "the launcher isn't built";
  varu::testing::TempDir dir;
  const LauncherRun r = run_launcher("--dev-host", dir / "data", dir.path());
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  // No detail: the line ends with a blank before the line break.
  EXPECT_NE(r.stderr_text.find("dev host: [dev_host_unavailable] This build of the launcher has no dev host. \n"),
            std::string::npos)
      << r.stderr_text;
  EXPECT_TRUE(fs::is_directory(dir / "data" / "instances"));
  EXPECT_FALSE(fs::exists(dir / "data" / "logs" / "launcher.log"));  // no log file in this mode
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
