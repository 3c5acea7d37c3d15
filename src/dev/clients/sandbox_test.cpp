/*
 * Covers both halves of the sandbox: the wrapped command line for each kind, and the probe that
 * picks the kind. The probe is mostly run against small shell scripts that exit with a chosen code
 * and log their arguments, which shows both the choice made and which programs were run for it.
 * The last test uses the machine's real programs and starts a wrapped command to see that it takes
 * effect.
 */
#include "dev/clients/sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <thread>
#include <vector>

#include "core/util/child_process.h"
#include "core/util/spawn.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using game::launch::command::GameCommand;
using testing::TempDir;

TEST(Sandbox, WrapsTheCommandForEachKind) {
  // The space in "a b.jar" shows that arguments are passed on whole, never joined and split again.
  const GameCommand game{"/j/bin/java", {"-Xmx512M", "-cp", "a b.jar", "Main"}, "/clients/tester1"};
  struct Case {
    Sandbox sandbox;
    GameCommand want;
  };
  const Case cases[] = {
      {Sandbox::None, game},
      {Sandbox::Nice, {"nice", {"-n", "10", "/j/bin/java", "-Xmx512M", "-cp", "a b.jar", "Main"}, "/clients/tester1"}},
      {Sandbox::Systemd,
       {"systemd-run",
        {"--user", "--scope", "--quiet", "--collect", "--unit=varu-dev-client-tester1-0a1b2c", "-p", "MemoryMax=1212M",
         "-p", "CPUWeight=20", "--", "/j/bin/java", "-Xmx512M", "-cp", "a b.jar", "Main"},
        "/clients/tester1"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wrap_in_sandbox(game, c.sandbox, "varu-dev-client-tester1-0a1b2c", 1212), c.want) << sandbox_name(c.sandbox);
}

// A stand-in for a probed program: notes each run in `<name>.runs`, then
// exits with `code`.
std::string stand_in(const TempDir& dir, const std::string& name, int code) {
  // The script adds one line per run to a file beside itself, its arguments joined by spaces, so a
  // test can read both the arguments and the number of runs.
  const auto path = dir.write(name, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.runs\"\nexit " + std::to_string(code) + "\n");
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// Each run ends its entry with one line break, so the line breaks are the runs.
std::size_t runs(const std::string& program) {
  const std::string text = TempDir::read(program + ".runs");
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Sandbox, TheProbeFallsBackFromSystemdToNiceToNone) {
  TempDir dir;
  const std::string missing = (dir / "missing").string();
  struct Case {
    const char* what;
    int systemd;  // the stand-in's exit code; -1: no such program
    int nice;
    Sandbox want;
  };
  const Case cases[] = {
      {"a user scope runs", 0, 0, Sandbox::Systemd},
      {"no user systemd", 1, 0, Sandbox::Nice},
      {"no systemd-run at all", -1, 0, Sandbox::Nice},
      {"neither works", 1, 1, Sandbox::None},
      {"neither exists", -1, -1, Sandbox::None},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The number gives each case scripts and logs of its own; with shared names the log would hold
    // the runs of earlier cases as well.
    const std::string tag = std::to_string(n++);
    SandboxProbe probe{.systemd_run = c.systemd < 0 ? missing : stand_in(dir, "systemd-run" + tag, c.systemd),
                       .nice = c.nice < 0 ? missing : stand_in(dir, "nice" + tag, c.nice)};
    // A fresh cell for each case, since a filled one would return the first case's answer without
    // probing.
    SandboxCell cell;
    EXPECT_EQ(probe_sandbox(cell, probe), c.want) << c.what;
    if (c.systemd >= 0) {
      EXPECT_EQ(TempDir::read(probe.systemd_run + ".runs"),
                "--user --scope --quiet --collect -p MemoryMax=64M -p CPUWeight=20 -- true\n")
          << c.what;
    }
    // When the user scope works, `nice` is never tried and its script leaves no log to compare.
    if (c.nice >= 0 && c.want != Sandbox::Systemd) {
      EXPECT_EQ(TempDir::read(probe.nice + ".runs"), "-n 10 true\n") << c.what;
    }
  }
}

TEST(Sandbox, TheProbeRunsOncePerCellEvenWhenAskedAtOnce) {
  TempDir dir;
  const SandboxProbe probe{.systemd_run = stand_in(dir, "systemd-run", 1), .nice = stand_in(dir, "nice", 0)};
  SandboxCell cell;
  // Filled with an answer the probe can't give here, so a slot that no caller wrote would fail the
  // check.
  std::vector<Sandbox> got(6, Sandbox::Systemd);
  {
    // The threads join when this block ends, so the results are complete before they are read
    // below.
    std::vector<std::jthread> callers;
    for (auto& slot : got) callers.emplace_back([&] { slot = probe_sandbox(cell, probe); });
  }
  for (Sandbox s : got) EXPECT_EQ(s, Sandbox::Nice);
  // A later call keeps the first answer, though systemd now "works".
  const SandboxProbe better{.systemd_run = stand_in(dir, "systemd-run-now", 0), .nice = probe.nice};
  EXPECT_EQ(probe_sandbox(cell, better), Sandbox::Nice);
  EXPECT_EQ(runs(probe.systemd_run), 1u);
  EXPECT_EQ(runs(probe.nice), 1u);
  EXPECT_EQ(runs(better.systemd_run), 0u);
}

// What this machine offers (a container has no user systemd, but nice), and
// a command wrapped for it really runs.
TEST(Sandbox, TheMachinesSandboxRunsAWrappedCommand) {
  TempDir dir;
  SandboxCell cell;
  const Sandbox kind = probe_sandbox(cell);
  EXPECT_TRUE(kind == Sandbox::Systemd || kind == Sandbox::Nice) << sandbox_name(kind);
  // `out` is a relative path, so finding it in the temporary folder also shows that the working
  // folder survived the wrapping.
  const GameCommand game{"/bin/sh", {"-c", "cat /proc/self/stat > out"}, dir.path()};
  // The process id keeps the unit's name apart from that of another test run at the same time.
  const GameCommand wrapped = wrap_in_sandbox(game, kind, "varu-dev-client-probe-" + std::to_string(::getpid()), 256);
  core::SpawnSpec spec{.search_path = true, .env = core::environment_without({}), .work_dir = wrapped.work_dir};
  spec.argv.push_back(wrapped.program.string());
  spec.argv.insert(spec.argv.end(), wrapped.args.begin(), wrapped.args.end());
  auto child = core::ChildProcess::start(spec);
  ASSERT_TRUE(child) << child.error().message();
  const auto deadline = std::chrono::steady_clock::now() + testing::timeouts::process();
  std::optional<int> status;
  while (!(status = child->try_wait()) && std::chrono::steady_clock::now() < deadline)
    child->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  // A child past the deadline is killed and reaped first, since the assertion below leaves the
  // test at once.
  if (!status) child->kill(SIGKILL), (void)child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(core::exit_code_of(*status), 0);
  const std::string stat = TempDir::read(dir / "out");
  ASSERT_FALSE(stat.empty());
  if (kind == Sandbox::Nice) {
    // Field 19 of /proc/self/stat, after the command's name in parentheses.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // The text starts behind the last ")" and its space, at field 3, so after 17 reads `field`
    // holds number 19, the nice value.
    for (int i = 3; i <= 19; ++i) rest >> field;
    // At least 10 rather than exactly 10, because `nice` adds to the inherited value: a test
    // started at 5 gives 15.
    EXPECT_GE(std::stoi(field), 10);
  }
}

}  // namespace
}  // namespace varu::dev
