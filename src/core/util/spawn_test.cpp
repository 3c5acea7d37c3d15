/*
 * Checks process spawning by running real programs and comparing what they print, how they exit
 * and which error a failed start returns. The table-driven test sends each case through `run`,
 * which hands the child a file as standard output and reads it back after the child has ended. The
 * remaining tests cover start errors, the process group, environment filtering and the wording of
 * signal texts.
 */
#include "core/util/spawn.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

// Runs `script` under /bin/sh with its output in a file; the output and the
// exit status.
std::pair<std::string, int> run(SpawnSpec spec, const varu::testing::TempDir& dir) {
  const auto out = dir / "out.txt";
  // Truncated because the cases of a test share one folder and so this file: a shorter output
  // would otherwise keep the tail of an earlier one.
  base::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  spec.stdout_fd = fd.get();
  auto pid = spawn_process(spec);
  // The child has its own copy by now, so the parent's can go before the wait.
  fd.reset();
  if (!pid) return {"spawn failed: " + pid.error().message(), -1};
  int status = 0;
  // Waits again when a signal interrupts the call, so `status` is filled before it is read.
  while (::waitpid(*pid, &status, 0) < 0) {
  }
  // A child ended by a signal gives -1, which can't pass for a clean exit with 0.
  return {varu::testing::TempDir::read(out), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(SpawnProcess, TheChildGetsExactlyWhatItIsGiven) {
  varu::testing::TempDir dir;
  std::filesystem::create_directories(dir / "work");
  // Resolved because `pwd`, with no PWD in its environment, prints the physical path, which
  // differs if the temporary folder lies behind a link.
  const auto work = std::filesystem::canonical(dir / "work");
  // Must outlive the loop, since the case holds only the number. The child shares its read offset,
  // so a second case given this descriptor would find it at the end.
  const base::UniqueFd in(::open(dir.write("in.txt", "given\n").c_str(), O_RDONLY | O_CLOEXEC));
  struct Case {
    const char* name;
    SpawnSpec spec;
    std::string out;
  } cases[] = {
      {"environment", {.argv = {"/bin/sh", "-c", "echo \"$A|$HOME\""}, .env = {"A=1"}}, "1|\n"},
      {"working folder", {.argv = {"/bin/sh", "-c", "pwd"}, .work_dir = work}, work.string() + "\n"},
      {"standard input", {.argv = {"/bin/sh", "-c", "cat; echo end"}}, "end\n"},
      {"given standard input", {.argv = {"/bin/sh", "-c", "cat; echo end"}, .stdin_fd = in.get()}, "given\nend\n"},
      {"path search", {.argv = {"sh", "-c", "echo found"}, .search_path = true, .env = {"PATH=/usr/bin:/bin"}},
       "found\n"},
      // A mask blocked on the spawning thread isn't handed on.
      {"signals", {.argv = {"/bin/sh", "-c", "grep SigBlk /proc/self/status"}}, "SigBlk:\t0000000000000000\n"},
      {"priority", {.argv = {"/bin/sh", "-c", "cut -d' ' -f19 /proc/self/stat"}, .lower_priority = true}, "19\n"},
  };
  for (auto& c : cases) {
    std::pair<std::string, int> got;
    // The signal mask belongs to a thread, so SIGUSR1 is blocked on one made for the case and the
    // test's own thread keeps its mask. The join comes before `got` is read.
    std::thread([&] {
      sigset_t usr1;
      sigemptyset(&usr1);
      sigaddset(&usr1, SIGUSR1);
      pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
      got = run(c.spec, dir);
    }).join();
    EXPECT_EQ(got.first, c.out) << c.name;
    EXPECT_EQ(got.second, 0) << c.name;
  }
}

TEST(SpawnProcess, StartFailuresAndTheOwnGroup) {
  EXPECT_EQ(spawn_process({}).error(), std::errc::invalid_argument);
  EXPECT_EQ(spawn_process({.argv = {"sh", "-c", "true"}}).error(), std::errc::no_such_file_or_directory)
      << "without the path search a bare name is a file name";
  // The program exists here, so the error can only come from the missing folder.
  EXPECT_EQ(spawn_process({.argv = {"/bin/true"}, .work_dir = "/nonexistent/folder"}).error(),
            std::errc::no_such_file_or_directory);

  // The sleep outlasts the group check; the child is then killed and reaped so that neither a
  // process nor a zombie stays behind.
  auto pid = spawn_process({.argv = {"/bin/sleep", "5"}, .own_group = true});
  ASSERT_TRUE(pid);
  EXPECT_EQ(::getpgid(*pid), *pid);
  ::kill(*pid, SIGKILL);
  int status = 0;
  ::waitpid(*pid, &status, 0);
}

TEST(EnvironmentWithout, DropsOnlyTheNamedVariables) {
  ::setenv("VARU_SPAWN_TEST_A", "1", 1);
  ::setenv("VARU_SPAWN_TEST_AB", "2", 1);
  // One name is a prefix of the other, so a match on the beginning alone would drop both
  // variables.
  const auto env = environment_without({"VARU_SPAWN_TEST_A"});
  EXPECT_EQ(std::count(env.begin(), env.end(), "VARU_SPAWN_TEST_A=1"), 0);
  EXPECT_EQ(std::count(env.begin(), env.end(), "VARU_SPAWN_TEST_AB=2"), 1);
  ::unsetenv("VARU_SPAWN_TEST_A");
  ::unsetenv("VARU_SPAWN_TEST_AB");
}

// 77 lies above Linux's highest signal number, 64, so it has no name to print.
TEST(SignalText, NamesTheSignalAndACore) {
  struct Case {
    int signal;
    bool core_dumped;
    const char* want;
  } cases[] = {
      {SIGKILL, false, "signal: 9 (SIGKILL)"},
      {SIGSEGV, true, "signal: 11 (SIGSEGV) (core dumped)"},
      {77, false, "signal: 77"},
      {77, true, "signal: 77 (core dumped)"},
  };
  for (const auto& c : cases) EXPECT_EQ(signal_text(c.signal, c.core_dumped), c.want) << c.signal;
}

}  // namespace
}  // namespace varu::core
