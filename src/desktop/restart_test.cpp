/*
 * Forks a process that asks for its own restart and exits, then checks that the replacement ran
 * after it was gone and got its arguments.
 */
#include "desktop/restart.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace varu::desktop {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Restart, TheNewProcessStartsOnceTheOldOneHasExited) {
  varu::testing::TempDir dir;
  const fs::path out = dir.path() / "started";
  const pid_t old = ::fork();
  ASSERT_GE(old, 0);
  if (old == 0) {
    // The process that restarts: it lingers a little, then exits with the
    // restart code.
    const std::string me = std::to_string(::getpid());
    // With "sh -c script first second" the shell takes "first" as $0 and "second" as $1. Writing
    // to a .tmp name and renaming it makes the awaited file appear with its whole line already in
    // it.
    const std::string script = "if kill -0 " + me + " 2>/dev/null; then s=alive; else s=gone; fi; echo \"$s $0 $1\" > '" +
                               out.string() + ".tmp'; mv '" + out.string() + ".tmp' '" + out.string() + "'";
    if (!start_after_exit("/bin/sh", {"sh", "-c", script, "first", "second"})) ::_exit(1);
    ::usleep(300'000);
    ::_exit(kRestartExitCode & 0xff);
  }
  int status = 0;
  // This wait also reaps the old process; until then it stays a zombie, for which kill -0 still
  // succeeds and the script would print "alive".
  ASSERT_EQ(::waitpid(old, &status, 0), old);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);  // only the low 8 bits of the restart code
  EXPECT_TRUE(varu::testing::TempDir::await_exists(out));
  EXPECT_EQ(read_text(out), "gone first second\n");
}

}  // namespace
}  // namespace varu::desktop
