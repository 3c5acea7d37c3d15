// What a test starts ends with it, however the test ends, and the test
// command names what a run still left running.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "core/util/child_process.h"
#include "core/util/fs.h"
#include "core/util/spawn.h"
#include "tests/support/child_test.h"
#include "tests/support/desktop_session.h"
#include "tests/support/fake_game.h"
#include "tests/support/helper_process.h"
#include "tests/support/run_scratch.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace fs = std::filesystem;

namespace varu::testing {
namespace {

fs::path source_dir() {
  const char* dir = std::getenv("VARU_TEST_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

// A fake game told to wait (or to wait and ignore SIGTERM) ends once the
// process that started it is killed: the helper stands for a test that a
// timeout kills, starting the game as the launcher does.
TEST(Leftovers, AWaitingFakeGameEndsWithTheProcessThatStartedIt) {
  const auto java = fake_game_java();
  const auto classes = fake_game_classes();
  if (!java || !classes) GTEST_SKIP() << "no JDK 17";
  for (const std::string mode : {"wait", "ignore-term"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    auto started = HelperStarted::start(
        [&] {
          auto env = core::environment_without({});
          env.push_back("FAKE_GAME_MODE=" + mode);
          auto child = core::ChildProcess::start({.argv = {java->string(), "-cp", classes->string(), "FakeGame"},
                                                  .env = env,
                                                  .work_dir = dir.path(),
                                                  .own_group = true});
          return child ? child->pid() : -1;
        },
        timeouts::process());
    ASSERT_TRUE(started);
    ASSERT_TRUE(eventually([&] { return read_fake_game_report(dir.path()).has_value(); }, timeouts::process()));
    EXPECT_FALSE(started->child_ends_within(std::chrono::milliseconds(0)));
    started->kill_helper();
    EXPECT_TRUE(started->child_ends_within(timeouts::process()));
  }
}

// varu_window_fakes run by hand and ended by a signal removes its folders
// as it does when its input closes: with no run folder given, it makes its
// own, here in a temporary folder of the test's.
TEST(Leftovers, WindowFakesEndedByASignalRemoveTheirFolders) {
  const fs::path fakes = fs::read_symlink("/proc/self/exe").parent_path() / "web" / "varu_window_fakes";
  if (!fs::exists(fakes)) GTEST_SKIP() << "varu_window_fakes isn't built";
  if (!fake_game_java()) GTEST_SKIP() << "no JDK 17";
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir temp;
    auto env = core::environment_without({kRunScratchVariable, "TMPDIR"});
    env.push_back("TMPDIR=" + temp.path().string());
    auto input = base::make_pipe();
    auto output = base::make_pipe();
    ASSERT_TRUE(input && output);
    auto child = core::ChildProcess::start(
        {.argv = {fakes.string()}, .env = env, .stdin_fd = input->read.get(), .stdout_fd = output->write.get()});
    ASSERT_TRUE(child);
    input->read.reset();
    output->write.reset();
    // Its addresses line says it serves.
    std::string said;
    const auto end = std::chrono::steady_clock::now() + 2 * timeouts::launcher();
    while (said.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{output->read.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::read(output->read.get(), buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_NE(said.find("\"meta\""), std::string::npos) << said;
    std::vector<std::string> made;
    for (const auto& e : core::folder_paths(temp.path())) made.push_back(e.filename().string());
    EXPECT_TRUE(std::any_of(made.begin(), made.end(), [](const auto& n) { return n.starts_with("varu-test-run-"); }));

    child->kill(sig);
    child->wait_for(timeouts::process());
    const auto status = child->try_wait();
    if (!status) child->kill(SIGKILL);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    std::vector<std::string> left;
    for (const auto& e : core::folder_paths(temp.path())) left.push_back(e.filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

// What a run of the test command's end-of-run report said.
struct EndReport {
  int status = -1;  // the shell's exit status, -1 when it didn't run
  pid_t shell = -1;
  std::string text;  // its standard output and error
};

// Runs `command` in bash with scripts/temp_entries.sh sourced and `env` as
// its environment, its output written to `out`.
EndReport run_end_report(const fs::path& out, const std::string& command, const std::vector<std::string>& env) {
  EndReport end;
  const base::UniqueFd out_fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  auto shell = core::ChildProcess::start({.argv = {"bash", "-c", "source \"$0\" && " + command,
                                                   (source_dir() / "scripts" / "temp_entries.sh").string()},
                                          .search_path = true,
                                          .env = env,
                                          .stdout_fd = out_fd.get(),
                                          .stderr_fd = out_fd.get()});
  if (!shell) return end;
  end.shell = shell->pid();
  if (const auto status = shell->wait()) end.status = *status;
  end.text = TempDir::read(out);
  return end;
}

// The test command's end names the processes whose environment carries
// the run's folder, not other runs' processes, processes without it, or
// the shell that looks.
TEST(Leftovers, TheRunsEndNamesItsProcessesStillAlive) {
  TempDir dir;
  const std::string run = (dir / "varu-test-run-one").string();
  auto lifeline = base::make_pipe();
  ASSERT_TRUE(lifeline);
  // Each `cat` ends when its input does: at the end of the test or of its process.
  const auto start_cat = [&](const std::string& marker) {
    auto env = core::environment_without({kRunScratchVariable});
    if (!marker.empty()) env.push_back(std::string(kRunScratchVariable) + "=" + marker);
    auto child =
        core::ChildProcess::start({.argv = {"cat"}, .search_path = true, .env = env, .stdin_fd = lifeline->read.get()});
    EXPECT_TRUE(child);
    return child ? child->pid() : -1;
  };
  const pid_t ours = start_cat(run);
  const pid_t other_run = start_cat(run + "x");
  const pid_t unmarked = start_cat("");
  lifeline->read.reset();

  auto env = core::environment_without({kRunScratchVariable});
  env.push_back(std::string(kRunScratchVariable) + "=" + run);
  const EndReport end = run_end_report(dir / "report.txt", "report_run_processes 'test run'", env);
  ASSERT_EQ(end.status, 0) << end.text;
  const std::string& report = end.text;
  EXPECT_NE(report.find("Processes of the test run still running (1; their environment names " + run + "):"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\n  " + std::to_string(ours) + " cat"), std::string::npos) << report;
  for (const pid_t pid : {other_run, unmarked, end.shell})
    EXPECT_EQ(report.find("  " + std::to_string(pid) + " "), std::string::npos) << pid << "\n" << report;

  lifeline->write.reset();
  for (const pid_t pid : {ours, other_run, unmarked}) {
    core::ChildProcess cat(pid);
    EXPECT_TRUE(cat.wait());
  }
}

TEST(Leftovers, TheRunsEndNamesEveryNewEntryOfTheTemporaryFolder) {
  TempDir dir;
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp / "there-before");
  auto env = core::environment_without({"TMPDIR"});
  env.push_back("TMPDIR=" + tmp.string() + "/");
  // A browser's singleton folder, a test's folder, a file with a blank.
  const EndReport end = run_end_report(dir / "report.txt",
                                       "mkdir \"$TMPDIR/org.chromium.Chromium.a1\" \"$TMPDIR/varu-test-b2\" && "
                                       ": > \"$TMPDIR/left file\" && report_temp_entries 'test run'",
                                       env);
  ASSERT_EQ(end.status, 0) << end.text;
  const std::string& report = end.text;
  EXPECT_NE(report.find("Left in " + tmp.string() + " since the test run began (3 entries;"), std::string::npos)
      << report;
  for (const std::string name : {"org.chromium.Chromium.a1", "varu-test-b2", "left file"})
    EXPECT_NE(report.find("\n  " + (tmp / name).string() + "\n"), std::string::npos) << name << "\n" << report;
  EXPECT_EQ(report.find("there-before"), std::string::npos) << report;
}

// The run's end lists every test that failed and then passed on its rerun,
// whatever its name: a parameterised test's name holds spaces and a '#'.
// ctest's lines as `--repeat until-pass:2` prints them, stamped by the run;
// the rerun's result line has no "n/total" count.
TEST(Leftovers, TheRunsEndNamesEveryTestThatPassedOnlyOnItsRerun) {
  TempDir dir;
  const fs::path log = dir.write("ctest.log",
                 "  1/412 Test   #7: Roads/QuitOnItsOwn.Quits/0  # GetParam() = \"dev host\" ...***Timeout 240.02 sec"
                 "   [03:10:01 UTC, load 31.2 20.4 12.0]\n"
                 "        Start   7: Roads/QuitOnItsOwn.Quits/0  # GetParam() = \"dev host\"\n"
                 "  2/412 Test  #12: Plain.PassesAtOnce ..............................   Passed    0.31 sec"
                 "   [03:10:02 UTC, load 30.0 20.1 12.0]\n"
                 "          Test   #7: Roads/QuitOnItsOwn.Quits/0  # GetParam() = \"dev host\" ...   Passed   12.04 sec"
                 "   [03:10:14 UTC, load 9.5 18.0 11.9]\n"
                 "  3/412 Test  #40: Cases/AppExitStaged.Exits/3  # GetParam() = 4 ..***Failed    2.00 sec"
                 "   [03:10:15 UTC, load 9.0 17.0 11.8]\n"
                 "         Test  #40: Cases/AppExitStaged.Exits/3  # GetParam() = 4 ..   Passed    1.50 sec"
                 "   [03:10:17 UTC, load 8.0 16.0 11.7]\n"
                 "  4/412 Test  #41: Plain.Flaky .....................................***Failed    0.20 sec"
                 "   [03:10:18 UTC, load 8.0 16.0 11.7]\n"
                 "          Test  #41: Plain.Flaky .....................................   Passed    0.10 sec"
                 "   [03:10:19 UTC, load 7.0 15.0 11.6]\n"
                 "  5/412 Test  #42: Plain.FailsTwice ................................***Failed    0.20 sec"
                 "   [03:10:20 UTC, load 7.0 15.0 11.6]\n"
                 "          Test  #42: Plain.FailsTwice ................................***Failed    0.20 sec"
                 "   [03:10:21 UTC, load 7.0 15.0 11.6]\n");
  const EndReport end = run_end_report(dir / "report.txt", "report_flaky " + shell_quote(log.string()),
                                       core::environment_without({}));
  ASSERT_EQ(end.status, 0) << end.text;
  EXPECT_NE(end.text.find("Passed only on the second try (3;"), std::string::npos) << end.text;
  for (const std::string line : {
           "\n  Cases/AppExitStaged.Exits/3  # GetParam() = 4 [03:10:17 UTC, load 8.0 16.0 11.7]\n",
           "\n  Plain.Flaky [03:10:19 UTC, load 7.0 15.0 11.6]\n",
           "\n  Roads/QuitOnItsOwn.Quits/0  # GetParam() = \"dev host\" [03:10:14 UTC, load 9.5 18.0 11.9]\n",
       })
    EXPECT_NE(end.text.find(line), std::string::npos) << line << end.text;
  for (const std::string name : {"PassesAtOnce", "FailsTwice"})
    EXPECT_EQ(end.text.find(name), std::string::npos) << name << "\n" << end.text;

  // A log without reruns adds nothing to the run's end.
  dir.write("ctest.log", "  1/1 Test  #1: Plain.PassesAtOnce ....   Passed    0.31 sec   [03:10:02 UTC, load 1 1 1]\n");
  const EndReport quiet = run_end_report(dir / "quiet.txt", "report_flaky " + shell_quote(log.string()),
                                         core::environment_without({}));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.text, "");
}

// Started by the test below (VARU_DESKTOP_HOLD names its folder): a test in
// a desktop session that writes where its display, bus and home are, then
// waits to be killed.
TEST(DesktopSessionHolder, HoldsItsSessionUntilKilled) {
  const char* hold = std::getenv("VARU_DESKTOP_HOLD");
  if (hold == nullptr) GTEST_SKIP() << "run by Leftovers.AKilledTestsDesktopSessionEndsWithIt";
  VARU_REQUIRE_DESKTOP();
  std::string said;
  for (const char* var : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "HOME"}) {
    const char* value = std::getenv(var);
    said += std::string(value != nullptr ? value : "") + "\n";
  }
  const fs::path session = fs::path(hold) / "session";
  std::ofstream(fs::path(hold) / "session.part") << said;
  fs::rename(fs::path(hold) / "session.part", session);
  for (;;) ::pause();
}

// A test killed at its timeout takes its desktop session with it: the X
// server's lock file and socket, the bus's socket, the session's folder
// (and xvfb-run's, made inside it) are gone once it is.
TEST(Leftovers, AKilledTestsDesktopSessionEndsWithIt) {
  if (std::system("command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null") != 0)
    GTEST_SKIP() << "xvfb-run or dbus-run-session is missing";
  TempDir dir;
  auto env = core::environment_without({"VARU_DESKTOP_HOLD", "VARU_DESKTOP_SESSION"});
  env.push_back("VARU_DESKTOP_HOLD=" + dir.path().string());
  auto holder = core::ChildProcess::start(
      {.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=DesktopSessionHolder.*"}, .env = env});
  ASSERT_TRUE(holder);
  if (!TempDir::await_exists(dir / "session", 2 * timeouts::launcher())) {
    holder->kill(SIGKILL);
    EXPECT_TRUE(holder->wait());
    FAIL() << "the session didn't come up";
  }
  std::vector<std::string> said;
  {
    std::string text = TempDir::read(dir / "session");
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      said.push_back(text.substr(at, end - at));
  }
  ASSERT_EQ(said.size(), 3u);
  ASSERT_TRUE(said[0].starts_with(":")) << said[0];
  const std::string display = said[0].substr(1, said[0].find('.') - 1);
  std::vector<fs::path> made = {"/tmp/.X11-unix/X" + display, "/tmp/.X" + display + "-lock", said[2]};
  // The bus's socket, when it is a file.
  if (const auto at = said[1].find("unix:path="); at != std::string::npos)
    made.push_back(said[1].substr(at + 10, said[1].find(',', at) - at - 10));
  for (const auto& path : made) EXPECT_TRUE(fs::exists(path)) << path;

  holder->kill(SIGKILL);
  EXPECT_TRUE(holder->wait());
  const auto left = [&] {
    std::vector<std::string> there;
    for (const auto& path : made)
      if (std::error_code ec; fs::exists(fs::symlink_status(path, ec))) there.push_back(path.string());
    return there;
  };
  EXPECT_TRUE(eventually([&] { return left().empty(); }, timeouts::process()));
  EXPECT_EQ(left(), std::vector<std::string>{});
}

}  // namespace
}  // namespace varu::testing
