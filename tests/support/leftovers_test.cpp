// What a test starts ends with it, however the test ends, and the test
// command names what a run still left running.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "core/util/child_process.h"
#include "core/util/fs.h"
#include "core/util/proc.h"
#include "core/util/spawn.h"
#include "tests/support/child_test.h"
#include "tests/support/desktop_session.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/fake_game.h"
#include "tests/support/helper_process.h"
#include "tests/support/keeper.h"
#include "tests/support/loop_device.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/run_scratch.h"
#include "tests/support/scoped_mount.h"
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

// A Unix socket file at `path`: listening while the descriptor given
// lives, or, once it is closed, one nothing listens on (as a killed
// server's).
base::UniqueFd unix_socket(const fs::path& path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 1) != 0)
    fd.reset();
  return fd;
}

// The run's end removes what desktop sessions whose keepers were killed too
// left: those its run's folder notes (their folder, the X server's lock and
// socket and the bus's socket they name, when nothing holds them) and the
// displays whose lock file is new since the run began and names a process
// that is gone, or names another process than before (the display taken
// again); and a display a note names, its session's X server having been
// still ending, once that server is gone. A lock there before, a live
// process's lock, a noted display another server's lock holds, a bus still
// listening and a noted folder outside the temporary folder stay. A session
// that ended by itself, its test killed before it removed the session's
// folder, may have noted no display or bus there: the folder goes too,
// quietly.
// The X servers' folder is one of the test's own, so that the test runs
// where no X server ever ran (no /tmp/.X11-unix) and leaves nothing in /tmp.
TEST(Leftovers, TheRunsEndRemovesWhatKilledSessionsLeft) {
  std::error_code ec;
  TempDir dir;
  const fs::path tmp = dir / "tmp";
  const fs::path run = dir / "run";
  const fs::path x_root = dir / "x";
  fs::create_directories(run / "desktop-sessions");
  fs::create_directories(x_root / ".X11-unix");
  const auto lock = [&](int n) { return x_root / (".X" + std::to_string(n) + "-lock"); };
  const auto x_socket = [&](int n) { return x_root / ".X11-unix" / ("X" + std::to_string(n)); };
  const int killed_session = 90, alive_session = 91, stray = 92, running = 93, before = 94, taken_again = 95,
            still_ending = 96, another_server = 97;
  const auto lock_text = [](pid_t pid) { return fmt::format("{:10}\n", pid); };
  const pid_t gone = gone_pid();
  const pid_t gone_too = gone_pid();
  // The killed session's X server and bus, killed; the other's still there.
  for (const int n : {killed_session, stray, running, before, taken_again, still_ending, another_server})
    ASSERT_TRUE(unix_socket(x_socket(n))) << n;
  const base::UniqueFd alive_x = unix_socket(x_socket(alive_session));
  ASSERT_TRUE(unix_socket(dir / "bus-killed"));
  const base::UniqueFd alive_bus = unix_socket(dir / "bus-alive");
  ASSERT_TRUE(alive_x && alive_bus);
  std::ofstream(lock(before)) << lock_text(gone);
  // A display whose lock was there before the run, taken again by another
  // X server since (written below, after the script looked).
  std::ofstream(lock(taken_again)) << lock_text(gone_too);
  // A session whose X server was still ending when its keeper tidied up:
  // the folder went, the note stays naming the display and the server,
  // whose lock was there when the run's end began; and one naming a server
  // whose display another's lock holds now.
  std::ofstream(lock(still_ending)) << lock_text(gone);
  std::ofstream(lock(another_server)) << lock_text(gone_too);
  dir.write("run/desktop-sessions/varu-desktop-s1",
            fmt::format("{}\n:{}\n{}\n", (tmp / "varu-desktop-s1").string(), still_ending, gone));
  dir.write("run/desktop-sessions/varu-desktop-s2",
            fmt::format("{}\n:{}\n{}\n", (tmp / "varu-desktop-s2").string(), another_server, gone));
  const auto session = [&](const std::string& name, const fs::path& home, int display, const std::string& bus) {
    dir.write("run/desktop-sessions/" + name, home.string() + "\n");
    fs::create_directories(home / "xvfb-run.abc");
    std::ofstream(home / ".started") << ":" << display << ".0\nunix:path=" << bus << ",guid=0\n";
  };
  session("varu-desktop-k1", tmp / "varu-desktop-k1", killed_session, (dir / "bus-killed").string());
  session("varu-desktop-a1", tmp / "varu-desktop-a1", alive_session, (dir / "bus-alive").string());
  session("varu-desktop-o1", dir / "elsewhere" / "varu-desktop-o1", killed_session, (dir / "bus-killed").string());
  dir.write("run/desktop-sessions/varu-desktop-e1", (tmp / "varu-desktop-e1").string() + "\n");
  fs::create_directories(tmp / "varu-desktop-e1" / "config");

  auto env = core::environment_without({"TMPDIR", "VARU_TEST_X_ROOT"});
  env.push_back("TMPDIR=" + tmp.string());
  env.push_back("VARU_TEST_X_ROOT=" + x_root.string());
  // The locks made since the run began are written after the script looked.
  const std::string made_since = fmt::format("printf '{}' > {} && printf '{}' > {} && printf '{}' > {} && ",
                                             lock_text(gone), lock(killed_session).string(), lock_text(::getpid()),
                                             lock(alive_session).string(), lock_text(gone), lock(stray).string()) +
                                 fmt::format("printf '{}' > {} && ", lock_text(::getpid()), lock(running).string()) +
                                 fmt::format("printf '{}' > {} && ", lock_text(gone), lock(taken_again).string());
  const EndReport end =
      run_end_report(dir / "report.txt", made_since + "remove_session_leftovers " + shell_quote(run.string()), env);
  ASSERT_EQ(end.status, 0) << end.text;
  EXPECT_EQ(end.text, "");

  for (const fs::path& p :
       {lock(killed_session), x_socket(killed_session), lock(stray), x_socket(stray), dir / "bus-killed",
        tmp / "varu-desktop-k1", tmp / "varu-desktop-a1", tmp / "varu-desktop-e1", lock(taken_again),
        x_socket(taken_again), lock(still_ending), x_socket(still_ending)})
    EXPECT_FALSE(fs::exists(fs::symlink_status(p, ec))) << p;
  for (const fs::path& p :
       {lock(alive_session), x_socket(alive_session), lock(running), x_socket(running), lock(before), x_socket(before),
        lock(another_server), dir / "bus-alive", dir / "elsewhere" / "varu-desktop-o1"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(p, ec))) << p;
}

// The run's end removes the run's folder, with the folders a test killed
// before its end left read-only, and the port locks no process holds: a
// held lock and a file not a port's stay, and the folder goes once empty.
TEST(Leftovers, TheRunsEndRemovesTheRunsFolderAndThePortLocksNoOneHolds) {
  TempDir dir;
  const fs::path run = dir / "run";
  dir.write("run/varu-test-a1/locked/file", "x");
  fs::permissions(run / "varu-test-a1" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(run / "varu-test-a1", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_symlink(dir / "kept", run / "link");
  dir.write("kept/file", "x");

  const fs::path ports = dir / "ports";
  auto folder = open_port_lock_folder(ports);
  ASSERT_TRUE(folder) << folder.error();
  auto taken = PortLock::take(folder->get(), 10001);
  ASSERT_TRUE(taken) << std::strerror(taken.error());
  std::optional<PortLock> held(std::move(*taken));
  ASSERT_TRUE(PortLock::take(folder->get(), 10002));  // let go at once: its file stays, locked by none
  dir.write("ports/10003", "");
  dir.write("ports/notes", "");

  const std::string both =
      "remove_run_folder " + shell_quote(run.string()) + " && remove_stale_port_locks " + shell_quote(ports.string());
  EndReport end = run_end_report(dir / "report.txt", both, core::environment_without({}));
  ASSERT_EQ(end.status, 0) << end.text;
  EXPECT_EQ(end.text, "");
  std::error_code ec;
  EXPECT_FALSE(fs::exists(fs::symlink_status(run, ec)));
  EXPECT_EQ(TempDir::read(dir / "kept" / "file"), "x");
  std::vector<std::string> left;
  for (const auto& e : core::folder_paths(ports)) left.push_back(e.filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"10001", "notes"}));

  // The last lock let go and the other file gone, the folder goes.
  held.reset();
  fs::remove(ports / "notes");
  end = run_end_report(dir / "again.txt", both, core::environment_without({}));
  ASSERT_EQ(end.status, 0) << end.text;
  EXPECT_FALSE(fs::exists(fs::symlink_status(ports, ec)));
}

// The run's end never crosses into a mount left in the run's folder: a bind
// mount of the same file system (whose files are another folder's) and a
// tmpfs stay whole with the folders on the way to them, and are named, as
// is a loop device whose backing file is there; all else goes.
TEST(Leftovers, TheRunsEndNeverCrossesIntoAMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounts need root";
  VARU_IN_PRIVATE_MOUNT_NAMESPACE();
  TempDir dir;
  const fs::path run = dir / "run";
  dir.write("kept/file", "the bind mount's source");
  dir.write("run/varu-test-a1/locked/file", "x");
  fs::permissions(run / "varu-test-a1" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const auto bound = ScopedMount::bind(dir / "kept", run / "varu-test-b2" / "world" / "packs");
  VARU_SKIP_UNLESS_MOUNTED(bound);
  const auto tmpfs = ScopedMount::tmpfs(run / "varu-test-c3" / "in a tmpfs");
  VARU_SKIP_UNLESS_MOUNTED(tmpfs);
  dir.write("run/varu-test-c3/in a tmpfs/file", "the tmpfs's");
  dir.write("run/varu-test-b2/beside", "x");
  { std::ofstream image(run / "disk.img"); }
  fs::resize_file(run / "disk.img", 1 << 20);
  const std::optional<LoopDevice> loop = attach_loop(run / "disk.img");

  const EndReport end = run_end_report(dir / "report.txt", "remove_run_folder " + shell_quote(run.string()),
                                       core::environment_without({}));
  ASSERT_EQ(end.status, 0) << end.text;
  EXPECT_NE(end.text.find("Left " + run.string() + " (the run's folder): 2 mounts there, not crossed"),
            std::string::npos)
      << end.text;
  EXPECT_NE(end.text.find("\n  " + (run / "varu-test-b2/world/packs").string() + " ("), std::string::npos) << end.text;
  EXPECT_NE(end.text.find("\n  " + (run / "varu-test-c3/in a tmpfs").string() + " (tmpfs)\n"), std::string::npos)
      << end.text;
  if (loop) {
    EXPECT_NE(end.text.find("Loop devices still attached to files in " + run.string() + " (1;"), std::string::npos)
        << end.text;
    EXPECT_NE(end.text.find("\n  " + loop->path + ": " + (run / "disk.img").string() + "\n"), std::string::npos)
        << end.text;
  }
  EXPECT_EQ(TempDir::read(dir / "kept/file"), "the bind mount's source");
  EXPECT_EQ(TempDir::read(run / "varu-test-c3/in a tmpfs/file"), "the tmpfs's");
  std::error_code ec;
  for (const char* gone : {"varu-test-a1", "varu-test-b2/beside"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(run / gone, ec))) << gone;
}

// A test's temporary folder is made in the run's folder when the run names
// one, so that the run's end removes it even when the test was killed; else
// (a test program run by hand, or a run's folder that isn't one) in the
// temporary folder.
TEST(Leftovers, ATestsTemporaryFolderIsMadeInTheRunsFolder) {
  TempDir dir;
  fs::create_directories(dir / "run");
  const char* had = std::getenv(kRunScratchVariable);
  const std::optional<std::string> before = had != nullptr ? std::optional<std::string>(had) : std::nullopt;
  struct Case {
    const char* name;
    std::optional<fs::path> run;
    fs::path parent;
  };
  const Case cases[] = {{"in a run", dir / "run", dir / "run"},
                        {"a run's folder that is missing", dir / "missing", fs::temp_directory_path()},
                        {"by hand", std::nullopt, fs::temp_directory_path()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.run)
      ::setenv(kRunScratchVariable, c.run->c_str(), 1);
    else
      ::unsetenv(kRunScratchVariable);
    fs::path made;
    {
      const TempDir inner;
      made = inner.path();
      EXPECT_TRUE(fs::equivalent(made.parent_path(), c.parent)) << made;
      EXPECT_TRUE(made.filename().string().starts_with("varu-test-")) << made;
      EXPECT_TRUE(fs::is_directory(made));
    }
    EXPECT_FALSE(fs::exists(made));
  }
  if (before)
    ::setenv(kRunScratchVariable, before->c_str(), 1);
  else
    ::unsetenv(kRunScratchVariable);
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

// What a holder below says it made, once it made it: its keeper's pid, its
// X server's (0 for none), then the files and folders that must go with it,
// one a line. Written whole (renamed into place) into the folder its
// variable names.
void write_held(const fs::path& folder, pid_t x_server, const std::vector<std::string>& made) {
  const char* keeper = std::getenv(kKeeperVariable);
  std::string said = std::string(keeper != nullptr ? keeper : "") + "\n" + std::to_string(x_server) + "\n";
  for (const auto& path : made) said += path + "\n";
  std::ofstream(folder / "held.part") << said;
  fs::rename(folder / "held.part", folder / "held");
}

// The socket of the bus this process is on, when it is a file.
std::vector<std::string> bus_socket() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const auto socket = bus_socket_path(bus != nullptr ? bus : "");
  return socket ? std::vector<std::string>{*socket} : std::vector<std::string>{};
}

// Started by the tests below (VARU_DESKTOP_HOLD names their folder): a test
// in a desktop session that says where its display, bus and home are, then
// waits to be killed.
TEST(DesktopSessionHolder, HoldsItsSessionUntilKilled) {
  const char* hold = std::getenv("VARU_DESKTOP_HOLD");
  if (hold == nullptr) GTEST_SKIP() << "run by Leftovers.AKilledTestsSessionEndsWithIt";
  VARU_REQUIRE_DESKTOP();
  const char* display_var = std::getenv("DISPLAY");
  ASSERT_TRUE(display_var != nullptr && display_var[0] == ':');
  const std::string display(display_var + 1, std::strcspn(display_var + 1, "."));
  const std::string lock = "/tmp/.X" + display + "-lock";
  pid_t x_server = 0;
  std::ifstream(lock) >> x_server;
  std::vector<std::string> made = {"/tmp/.X11-unix/X" + display, lock, std::getenv("HOME")};
  for (const auto& socket : bus_socket()) made.push_back(socket);
  write_held(hold, x_server, made);
  for (;;) ::pause();
}

// Started by the tests below (VARU_KEYRING_HOLD names their folder): a test
// that runs a child test on a private session bus with a keyring, as the
// keychain's tests do; the child says where its bus and folder are, then
// both wait to be killed.
TEST(KeyringBusHolder, HoldsItsBusUntilKilled) {
  const char* hold = std::getenv("VARU_KEYRING_HOLD");
  if (hold == nullptr) GTEST_SKIP() << "run by Leftovers.AKilledTestsSessionEndsWithIt";
  if (std::getenv("VARU_KEYRING_HOLD_INNER") == nullptr) {
    const ChildRun run =
        run_self("KeyringBusHolder.*", {{"VARU_KEYRING_HOLD_INNER", "1"}}, private_keyring_prefix(), 600);
    FAIL() << "the child test ended: " << run.output;
  }
  std::vector<std::string> made = bus_socket();
  ASSERT_EQ(made.size(), 1u) << "the bus has no socket file";
  made.push_back(std::getenv("VARU_TEST_CHILD_DIR"));
  write_held(hold, 0, made);
  for (;;) ::pause();
}

// How a holder is killed: alone by SIGKILL, or by ctest at the test's
// TIMEOUT, which kills it with everything below it at once.
enum class Kill { TheTestAlone, CtestsTimeout };

struct Held {
  pid_t keeper = 0;
  pid_t x_server = 0;
  std::vector<fs::path> made;
};

// Reads what a holder said, empty when it said nothing.
std::optional<Held> read_held(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  Held held{.keeper = static_cast<pid_t>(std::atoi(line.c_str()))};
  if (!std::getline(in, line)) return std::nullopt;
  held.x_server = static_cast<pid_t>(std::atoi(line.c_str()));
  while (std::getline(in, line)) held.made.push_back(line);
  return held;
}

// Runs the holder `filter` with `variable` naming `dir` until it says what
// it made, then kills it as `kill` says. ctest's timeout, counted from the
// start, may come before a loaded machine brought the session up: the
// holder then runs again with twice the time (at most three tries).
std::optional<Held> hold_and_kill(const TempDir& dir, const std::string& filter, const std::string& variable,
                                  Kill kill) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  auto env = core::environment_without({"VARU_DESKTOP_HOLD", "VARU_KEYRING_HOLD", "VARU_KEYRING_HOLD_INNER",
                                        "VARU_DESKTOP_SESSION", kKeeperVariable, kRunScratchVariable});
  env.push_back(variable + "=" + dir.path().string());
  // The run's folder, where a session notes itself for the run's end.
  fs::create_directories(dir / "run");
  env.push_back(std::string(kRunScratchVariable) + "=" + (dir / "run").string());
  if (kill == Kill::TheTestAlone) {
    auto holder = core::ChildProcess::start({.argv = {self.string(), "--gtest_filter=" + filter}, .env = env});
    if (!holder) return std::nullopt;
    const bool said = TempDir::await_exists(dir / "held", 2 * timeouts::launcher());
    holder->kill(SIGKILL);
    EXPECT_TRUE(holder->wait());
    return said ? read_held(dir / "held") : std::nullopt;
  }
  auto seconds = static_cast<int>(std::ceil(2 * timeouts::scale()));
  for (int attempt = 0; attempt < 3; ++attempt, seconds *= 2) {
    const fs::path project = dir / ("ctest-" + std::to_string(attempt));
    dir.write(project.filename().string() + "/CTestTestfile.cmake",
              "add_test(hold \"" + self.string() + "\" \"--gtest_filter=" + filter + "\")\n" +
                  "set_tests_properties(hold PROPERTIES TIMEOUT " + std::to_string(seconds) + ")\n");
    const base::UniqueFd out(::open((project / "out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    auto ctest = core::ChildProcess::start({.argv = {"ctest", "--test-dir", project.string()},
                                            .search_path = true,
                                            .env = env,
                                            .stdout_fd = out.get(),
                                            .stderr_fd = out.get()});
    if (!ctest) return std::nullopt;
    // ctest's end: it ends once it killed the holder at its timeout.
    ctest->wait_for(std::chrono::seconds(seconds) + timeouts::launcher());
    if (!ctest->try_wait()) {
      ctest->kill(SIGKILL);
      EXPECT_TRUE(ctest->wait());
      ADD_FAILURE() << "ctest didn't end: " << TempDir::read(project / "out.txt");
      return std::nullopt;
    }
    const std::string said = TempDir::read(project / "out.txt");
    EXPECT_NE(said.find("***Timeout"), std::string::npos) << said;
    if (fs::exists(dir / "held")) return read_held(dir / "held");
  }
  ADD_FAILURE() << "the holder never said what it made before ctest's timeout";
  return std::nullopt;
}

// The lock file of the display whose lock file or socket is `path`.
fs::path lock_of(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.ends_with("-lock")) return path;
  return "/tmp/." + name + "-lock";
}

// Whether process `pid`, not a child of this one, ended within `bound`.
bool ends_within(pid_t pid, std::chrono::milliseconds bound) {
  const base::UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!fd) return errno == ESRCH;
  pollfd p{fd.get(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(bound.count())) == 1;
}

// A test killed, alone or at ctest's timeout with all below it, takes
// along what its sessions made: the X server's lock file and socket, the
// bus's socket, the session's folder (and xvfb-run's, made inside it); and
// for a child test on a private bus with a keyring, as the keychain's, the
// bus's socket and the child's folder. They are gone once the keeper that
// the holder's session ran under has ended.
TEST(Leftovers, AKilledTestsSessionEndsWithIt) {
  if (std::system("command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null &&"
                  " command -v gnome-keyring-daemon >/dev/null && command -v ctest >/dev/null") != 0)
    GTEST_SKIP() << "xvfb-run, dbus-run-session, gnome-keyring-daemon or ctest is missing";
  struct Case {
    std::string name;
    std::string filter;
    std::string variable;
    std::size_t made;  // at least
  };
  const Case cases[] = {{"a desktop session", "DesktopSessionHolder.*", "VARU_DESKTOP_HOLD", 3},
                        {"a private bus with a keyring", "KeyringBusHolder.*", "VARU_KEYRING_HOLD", 2}};
  for (const Case& c : cases) {
    for (const Kill kill : {Kill::TheTestAlone, Kill::CtestsTimeout}) {
      SCOPED_TRACE(c.name + (kill == Kill::TheTestAlone ? ", the test killed alone" : ", ctest's timeout"));
      TempDir dir;
      const std::optional<Held> held = hold_and_kill(dir, c.filter, c.variable, kill);
      ASSERT_TRUE(held) << "the holder said nothing";
      ASSERT_GT(held->keeper, 1);
      ASSERT_GE(held->made.size(), c.made);
      EXPECT_TRUE(ends_within(held->keeper, 2 * timeouts::process())) << "the keeper " << held->keeper << " lives on";
      // The session's note for the run's end went with it; unless the X
      // server was still ending then: its note names it, and the run's end
      // removes its lock once it is gone.
      if (!core::folder_paths(dir / "run" / "desktop-sessions").empty()) {
        ASSERT_GT(held->x_server, 0);
        EXPECT_TRUE(ends_within(held->x_server, 2 * timeouts::process())) << "the X server lives on";
        const EndReport end =
            run_end_report(dir / "report.txt", "remove_session_leftovers " + shell_quote((dir / "run").string()),
                           core::environment_without({"VARU_TEST_X_ROOT"}));
        EXPECT_EQ(end.status, 0) << end.text;
        EXPECT_NE(TempDir::read(core::folder_paths(dir / "run" / "desktop-sessions").front())
                      .find("\n" + std::to_string(held->x_server) + "\n"),
                  std::string::npos);
      }
      for (const auto& path : held->made) {
        // Another session's X server may have taken the display number since.
        pid_t now = 0;
        if (path.string().starts_with("/tmp/.X") && (std::ifstream(lock_of(path)) >> now) && now != held->x_server &&
            core::proc::process_alive(now))
          continue;
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
      }
    }
  }
}

// Started by the test below (VARU_MOUNT_HOLD names its folder): in its
// private mount namespace, a tmpfs and an ext4 image through a loop device
// that only its mount holds (as `mount -o loop` leaves it), then it says
// which device and waits to be killed.
TEST(MountHolder, HoldsItsMountsUntilKilled) {
  const char* hold = std::getenv("VARU_MOUNT_HOLD");
  if (hold == nullptr) GTEST_SKIP() << "run by Leftovers.AKilledTestsMountsAndLoopDevicesGoWithIt";
  VARU_IN_PRIVATE_MOUNT_NAMESPACE();
  const fs::path dir = hold;
  const auto tmpfs = ScopedMount::tmpfs(dir / "tmpfs");
  ASSERT_FALSE(tmpfs.refused()) << *tmpfs.refused();
  std::optional<LoopDevice> loop = attach_loop(dir / "disk.img");
  ASSERT_TRUE(loop);
  fs::create_directories(dir / "ext4");
  ASSERT_EQ(::mount(loop->path.c_str(), (dir / "ext4").c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
  const std::string device = loop->path;
  loop.reset();
  std::ofstream(dir / "held.part") << device << "\n";
  fs::rename(dir / "held.part", dir / "held");
  for (;;) ::pause();
}

// The image file a loop device is attached to, or nothing when it is free.
std::optional<std::string> loop_backing(const std::string& device) {
  const std::string name = fs::path(device).filename().string();
  std::ifstream in("/sys/block/" + name + "/loop/backing_file");
  std::string file;
  if (!std::getline(in, file)) return std::nullopt;
  return file;
}

// Whether any mount of this process's namespace is at or below `dir`.
bool mounted_below(const fs::path& dir) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == dir.string() || point.starts_with(dir.string() + "/")) return true;
  }
  return false;
}

// A test that mounts, killed as a timeout kills it, leaves no mount in the
// host's table (its mounts were never there) and no loop device attached:
// its namespace goes with it, and the device with its last mount.
TEST(Leftovers, AKilledTestsMountsAndLoopDevicesGoWithIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounts and loop devices need root";
  if (std::system("command -v mkfs.ext4 >/dev/null && unshare --mount true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "mkfs.ext4 or a private mount namespace is missing here";
  TempDir dir;
  { std::ofstream image(dir / "disk.img"); }
  fs::resize_file(dir / "disk.img", 16 << 20);
  ASSERT_EQ(std::system(("mkfs.ext4 -q -F " + shell_quote((dir / "disk.img").string()) + " >/dev/null 2>&1").c_str()),
            0);
  auto env = core::environment_without({"VARU_MOUNT_HOLD", "VARU_TEST_PARENT_MOUNT_NAMESPACE", kKeeperVariable});
  env.push_back("VARU_MOUNT_HOLD=" + dir.path().string());
  const fs::path self = fs::read_symlink("/proc/self/exe");
  auto holder = core::ChildProcess::start({.argv = {self.string(), "--gtest_filter=MountHolder.*"}, .env = env});
  ASSERT_TRUE(holder);
  const bool said = TempDir::await_exists(dir / "held", 2 * timeouts::launcher());
  std::string device;
  if (said) std::getline(std::ifstream(dir / "held"), device);
  const std::optional<std::string> backing = device.empty() ? std::nullopt : loop_backing(device);
  const bool private_mounts = !mounted_below(dir.path());
  holder->kill(SIGKILL);
  EXPECT_TRUE(holder->wait());
  ASSERT_TRUE(said) << "the holder never said it mounted";
  ASSERT_TRUE(backing) << device << " isn't attached";
  EXPECT_EQ(fs::path(*backing), dir / "disk.img");
  EXPECT_TRUE(private_mounts) << "the holder's mounts are in the host's table";
  EXPECT_TRUE(eventually([&] { return loop_backing(device) != backing; }, 2 * timeouts::process()))
      << device << " is still attached to " << *backing;
  EXPECT_FALSE(mounted_below(dir.path()));
}

}  // namespace
}  // namespace varu::testing
