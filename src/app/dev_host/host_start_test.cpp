/*
 * Checks the host's paths, environment and log tail as plain functions, then starts real processes
 * with /bin/sh in the host's place. Those scripts report what they see through the log or through
 * files in a temporary data folder, and the tests wait for a file to appear before they read. One
 * pair of tests works together: the first acts as a launcher only when the second runs it as a
 * child process with a folder in its environment.
 */
#include "app/dev_host/host_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/unique_fd.h"
#include "core/log.h"
#include "tests/support/child_test.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Nothing means the variable is absent, which is different from one that is set but empty.
std::optional<std::string> value_of(const EnvSnapshot& env, std::string_view name) {
  for (const auto& [n, v] : env)
    if (n == name) return v;
  return std::nullopt;
}

TEST(HostStart, PathsComeFromTheDataFolder) {
  EXPECT_EQ(host_log_path("/data/dev"), fs::path("/data/logs/dev-host.log"));
  // A relative "dev" has no parent, so it serves as its own data folder.
  EXPECT_EQ(host_log_path("dev"), fs::path("dev/logs/dev-host.log"));
  EXPECT_EQ(host_base_folder("/data/dev"), fs::path("/data"));
  const HostLaunch launch = dev_host_launch("/opt/varu/varu-launcher");
  EXPECT_EQ(launch.program, fs::path("/opt/varu/varu-launcher"));
  EXPECT_EQ(launch.args, std::vector<std::string>{"--dev-host"});
}

TEST(HostStart, TheEnvironmentNamesTheDataFolderAndKeepsOurLogFilter) {
  // The inherited VARU_LAUNCHER_HOME must be replaced, not kept beside the new value.
  const EnvSnapshot plain = {{"HOME", "/home/u"}, {"VARU_LAUNCHER_HOME", "/elsewhere"}};
  EnvSnapshot env = host_environment(plain, "/data", "/usr/bin/varu-launcher");
  EXPECT_EQ(value_of(env, "VARU_LAUNCHER_HOME"), "/data");
  EXPECT_EQ(value_of(env, "VARU_LOG"), std::string(core::log::kDevHostDefaultFilter));
  EXPECT_EQ(value_of(env, "HOME"), "/home/u");

  env = host_environment({{"VARU_LOG", "debug"}}, "/data", "/usr/bin/varu-launcher");
  EXPECT_EQ(value_of(env, "VARU_LOG"), "debug");
}

TEST(HostStart, AForeignAppImageLeavesNothingInTheHostsEnvironment) {
  const EnvSnapshot own = {{"APPDIR", "/tmp/.mount_x"}, {"APPIMAGE", "/home/u/x.AppImage"}, {"OWD", "/home/u"},
                           {"ARGV0", "x"}, {"PATH", "/tmp/.mount_x/usr/bin:/usr/bin"},
                           {"LD_LIBRARY_PATH", "/tmp/.mount_x/usr/lib"}, {"HOME", "/home/u"}};
  // Our executable lies outside the mount, so the AppImage is foreign. PATH keeps its other entry,
  // while LD_LIBRARY_PATH has none left and goes away entirely.
  EnvSnapshot outside = host_environment(own, "/data", "/usr/bin/varu-launcher");
  for (const char* gone : {"APPDIR", "APPIMAGE", "OWD", "ARGV0", "LD_LIBRARY_PATH"})
    EXPECT_FALSE(value_of(outside, gone)) << gone;
  EXPECT_EQ(value_of(outside, "PATH"), "/usr/bin");
  EXPECT_EQ(value_of(outside, "HOME"), "/home/u");

  // With the executable inside the mount the AppImage is our own, and the same variables must
  // survive.
  EnvSnapshot inside = host_environment(own, "/data", "/tmp/.mount_x/usr/bin/varu-launcher");
  EXPECT_EQ(value_of(inside, "APPDIR"), "/tmp/.mount_x");
  EXPECT_EQ(value_of(inside, "PATH"), "/tmp/.mount_x/usr/bin:/usr/bin");
}

TEST(HostStart, TheLogTailIsTheLastLinesInOrder) {
  TempDir dir;
  std::string many;
  for (int i = 1; i <= 25; ++i) many += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  std::string last20;
  for (int i = 6; i <= 25; ++i) last20 += (i > 6 ? "\n" : "") + std::string("line ") + std::to_string(i);
  struct Case {
    std::string content;
    std::string tail;
  } cases[] = {
      {"a\nb\nc\n", "a\nb\nc"},
      {"a\nb\nc", "a\nb\nc"},
      {many, last20},
      {"", ""},
      {"ok\n\xff\xfe\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host_log_tail(dir.write("log", c.content), 20), c.tail) << c.content;
  EXPECT_EQ(host_log_tail(dir / "missing.log", 20), "");
}

// Runs `script` as the host of `dir`/dev and waits for its marker file.
void run_host_script(const TempDir& dir, const std::string& script) {
  const fs::path done = dir / "done";
  // The marker's relative path lands in `dir` because the host works in the data folder. It is
  // created after the script's own commands, so the log is complete once the marker exists.
  ASSERT_TRUE(spawn_host_process(dir / "dev", HostLaunch{"/bin/sh", {"-c", script + "\n: > done"}}));
  ASSERT_TRUE(TempDir::await_exists(done, testing::timeouts::process()));
}

TEST(HostStart, TheHostRunsDetachedInTheDataFolderWritingItsLog) {
  TempDir dir;
  // A descriptor of ours that isn't close-on-exec must not reach the host.
  const base::UniqueFd leaked_fd(::open("/dev/null", O_RDONLY));
  const int leaked = leaked_fd.get();
  // Descriptors 0 to 2 exist in the host in any case, so a lower number would prove nothing.
  ASSERT_GE(leaked, 3);
  // Field 6 of /proc/<pid>/stat is the session, which equals the process's own id when it leads
  // one. The final `read` fails at once on /dev/null and so prints "stdin-empty"; "leaked" must
  // not show up.
  run_host_script(dir, "pwd; echo \"home=$VARU_LAUNCHER_HOME\"; echo to-stderr >&2;"
                       "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo own-session;"
                       "[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && echo leaked;"
                       "read -r line || echo stdin-empty");
  const std::string log = TempDir::read(dir / "logs" / "dev-host.log");
  // `pwd` is expected to print the resolved folder, while the variable carries the path as it was
  // given, so the two lines may differ.
  const std::string root = fs::canonical(dir.path()).string();
  EXPECT_EQ(log, root + "\nhome=" + dir.path().string() + "\nto-stderr\nown-session\nstdin-empty\n");
}

// The launcher side of the next test, run as a child process: starts the
// host, waits for it, then dies at once with its whole process group, as
// a launcher killed or closed does.
TEST(HostStart, LauncherThatStartsAHostAndDies) {
  // In an ordinary run the variable is unset and the test skips itself, because its last step
  // kills the whole process group.
  const char* folder = std::getenv("VARU_TEST_HOST_FOLDER");
  if (!folder) GTEST_SKIP() << "run by TheHostOutlivesTheLauncherThatStartedIt";
  const fs::path dir(folder);
  // The id is written under another name and then moved, so host.pid is never seen half written.
  // `exec` keeps the process id, so the recorded one is that of the running sleep.
  ASSERT_TRUE(spawn_host_process(
      dir / "dev", HostLaunch{"/bin/sh", {"-c", "echo $$ > host.pid.new && mv host.pid.new host.pid && exec sleep 600"}}));
  ASSERT_TRUE(TempDir::await_exists(dir / "host.pid", testing::timeouts::process()));
  ::kill(0, SIGKILL);
}

// The dev host is a process of its own that outlives the application: when
// the launcher that started it ends (killed with its process group), the
// host keeps running, in its own session, until it is told to stop.
TEST(HostStart, TheHostOutlivesTheLauncherThatStartedIt) {
  TempDir dir;
  // The child ends by killing itself, so the pid file, not its exit, shows that it got as far as
  // starting the host.
  const auto run = testing::run_self("HostStart.LauncherThatStartsAHostAndDies",
                                     {{"VARU_TEST_HOST_FOLDER", dir.path().string()}});
  ASSERT_TRUE(fs::exists(dir / "host.pid")) << run.output;
  const pid_t host = std::stoi(TempDir::read(dir / "host.pid"));
  // Guards the signals below: `kill` takes 0 as the caller's own process group and -1 as every
  // process it may signal.
  ASSERT_GT(host, 1);
  // Signal 0 only asks whether the process exists. A zombie passes too, hence the look at its
  // state below.
  EXPECT_EQ(::kill(host, 0), 0) << "the host ended with the launcher";
  const std::string stat = TempDir::read("/proc/" + std::to_string(host) + "/stat");
  // The name stands in parentheses and may itself hold spaces or parentheses, so the fields are
  // read from after the last one; 2 skips it and the space.
  const std::string after = stat.substr(stat.rfind(')') + 2);
  EXPECT_NE(after.front(), 'Z') << stat;
  // Fields after the name: state, parent, group, session.
  std::istringstream fields(after);
  std::string state;
  pid_t parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  // A session id equal to the process id means that the host leads its own session.
  EXPECT_EQ(session, host) << stat;
  ::kill(host, SIGKILL);
}

TEST(HostStart, ALogOverFiveMebibytesIsMovedAsideFirst) {
  // The limit itself still counts as small enough: exactly 5 MiB is appended to, one byte more is
  // moved aside.
  for (const std::uintmax_t size : {std::uintmax_t{5 * 1024 * 1024}, std::uintmax_t{5 * 1024 * 1024 + 1}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const fs::path log = dir.write("logs/dev-host.log", std::string(size, 'x'));
    run_host_script(dir, "echo new");
    if (size > 5 * 1024 * 1024) {
      EXPECT_EQ(fs::file_size(dir / "logs" / "dev-host.log.prev"), size);
      EXPECT_EQ(TempDir::read(log), "new\n");
    } else {
      EXPECT_FALSE(fs::exists(dir / "logs" / "dev-host.log.prev"));
      // "new" and its line feed add 4 bytes to the old content.
      EXPECT_EQ(fs::file_size(log), size + 4);
    }
  }
}

TEST(HostStart, AProgramThatCantRunIsNamedInTheFailure) {
  TempDir dir;
  // The error of the failed program start comes back to the caller, so the system's text can stand
  // in the detail.
  auto r = spawn_host_process(dir / "dev", HostLaunch{dir / "no-such-launcher", {"--dev-host"}});
  ASSERT_FALSE(r);
  const auto* area = r.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->said.code, "dev_host_failed");
  EXPECT_EQ(area->said.english, "The dev host couldn't be started.");
  EXPECT_EQ(area->detail, (dir / "no-such-launcher").string() + ": No such file or directory");

  // A log that can't be opened is the file's own error.
  TempDir blocked;
  // A file named "logs" makes creating the folder fail. That error is passed over, and the open
  // then fails with the log's full path.
  blocked.write("logs", "a file where the folder should be");
  auto log = spawn_host_process(blocked / "dev", HostLaunch{"/bin/true", {}});
  ASSERT_FALSE(log);
  const auto* io = log.error().get<core::IoError>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->path, blocked / "logs" / "dev-host.log");
}

}  // namespace
}  // namespace varu::app
