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

std::string stat_line(std::string_view head, int fields_after) {
  std::string line(head);
  // Fields 3 to 6 as given by the head; fill the rest, field 22 (the 20th after ")") = 777.
  for (int i = 5; i <= fields_after; ++i) line += i == 20 ? " 777" : " 0";
  return line;
}

TEST(ProcStatParse, Table) {
  auto odd = parse_proc_stat(stat_line("4242 (my (odd) name) S 1 4242 4242", 22));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->pid, 4242u);
  EXPECT_EQ(odd->comm, "my (odd) name");
  EXPECT_EQ(odd->state, 'S');
  EXPECT_EQ(odd->ppid, 1u);
  EXPECT_EQ(odd->pgrp, 4242u);
  EXPECT_EQ(odd->session, 4242u);
  EXPECT_EQ(odd->starttime, 777u);

  EXPECT_TRUE(parse_proc_stat(stat_line("  7 (x) R 1 2 3", 20)));
  EXPECT_FALSE(parse_proc_stat(stat_line("7 (x) R 1 2 3", 19)));
  EXPECT_FALSE(parse_proc_stat(stat_line("x7 (x) R 1 2 3", 22)));
  EXPECT_FALSE(parse_proc_stat(stat_line("7 (x) R -1 2 3", 22)));
  EXPECT_FALSE(parse_proc_stat(stat_line("7 )x( R 1 2 3", 22)));
  EXPECT_FALSE(parse_proc_stat("7 (x"));
  EXPECT_FALSE(parse_proc_stat(""));
}

TEST(ProcessTable, ANameWithParenthesesAndAZombie) {
  TempDir dir;
  const fs::path odd = dir / "a (b) c";
  fs::copy_file("/bin/sleep", odd);
  fs::permissions(odd, fs::perms(0755));
  auto sleeper = core::spawn_process({.argv = {odd.string(), "30"}});
  ASSERT_TRUE(sleeper) << sleeper.error().message();

  const pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0) ::_exit(0);

  // The kernel names the process after exec; wait for the zombie to be one.
  std::optional<ProcStat> mine;
  for (int i = 0; i < 200; ++i) {
    mine = process_start_time(static_cast<std::uint32_t>(*sleeper));
    auto raw = parse_proc_stat(testing::TempDir::read("/proc/" + std::to_string(zombie) + "/stat"));
    if (mine && mine->comm == "a (b) c" && raw && raw->state == 'Z') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // exec and exit finish on their own
  }
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->comm, "a (b) c");
  EXPECT_EQ(mine->ppid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_GT(mine->starttime, 0u);
  EXPECT_FALSE(process_start_time(static_cast<std::uint32_t>(zombie)));

  const std::vector<ProcStat> all = list_pids();
  auto has = [&](pid_t pid) {
    return std::any_of(all.begin(), all.end(), [&](const ProcStat& p) { return p.pid == static_cast<std::uint32_t>(pid); });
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
  EXPECT_FALSE(process_start_time(static_cast<std::uint32_t>(*sleeper)));
}

TEST(ProcFields, Split) {
  EXPECT_EQ(proc_fields("  a\tb  c\n"), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(proc_fields("   ").empty());
}

}  // namespace
}  // namespace varu::dev
