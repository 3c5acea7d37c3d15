/*
 * Runs against the real /proc with two children, a sleeper under an awkward name and an unreaped
 * child, and compares the lookup by id with the full walk.
 */
#include "dev/machine/procscan.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/util/spawn.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(ProcessTable, ANameWithParenthesesAndAZombie) {
  TempDir dir;
  // The name holds ") ", which would end the name too early for a parser that stops at the first
  // parenthesis.
  const fs::path odd = dir / "a (b) c";
  fs::copy_file("/bin/sleep", odd);
  fs::permissions(odd, fs::perms(0755));
  auto sleeper = core::spawn_process({.argv = {odd.string(), "30"}});
  ASSERT_TRUE(sleeper) << sleeper.error().message();

  const pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  // _exit leaves the child without running the exit handlers or flushing the buffers copied from
  // the test process.
  if (zombie == 0) ::_exit(0);

  // The kernel names the process after exec; wait for the zombie to be one.
  std::optional<core::proc::Stat> mine;
  // At most 200 rounds of 10 ms, about two seconds; the checks after the loop report what was not
  // reached.
  for (int i = 0; i < 200; ++i) {
    mine = process_start_time(static_cast<std::uint32_t>(*sleeper));
    // Read with stat_of, because process_start_time hides the very state awaited here.
    auto raw = core::proc::stat_of(static_cast<std::uint32_t>(zombie));
    if (mine && mine->comm == "a (b) c" && raw && raw->state == 'Z') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // exec and exit finish on their own
  }
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->comm, "a (b) c");
  EXPECT_EQ(mine->ppid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_GT(mine->starttime, 0u);
  EXPECT_FALSE(process_start_time(static_cast<std::uint32_t>(zombie)));

  const std::vector<core::proc::Stat> all = list_pids();
  auto has = [&](pid_t pid) {
    return std::any_of(all.begin(), all.end(), [&](const core::proc::Stat& p) { return p.pid == static_cast<std::uint32_t>(pid); });
  };
  EXPECT_TRUE(has(*sleeper));
  EXPECT_TRUE(has(::getpid()));
  EXPECT_FALSE(has(zombie));

  ProcessScan scan;
  std::size_t n = 0;
  while (scan.process_info()) ++n;
  EXPECT_GT(n, 1u);
  EXPECT_FALSE(scan.process_info());  // it stays at the end

  ::kill(*sleeper, SIGKILL);
  int status = 0;
  ::waitpid(*sleeper, &status, 0);
  ::waitpid(zombie, &status, 0);
  // Once reaped, the id has no /proc entry left.
  EXPECT_FALSE(process_start_time(static_cast<std::uint32_t>(*sleeper)));
}

}  // namespace
}  // namespace varu::dev
