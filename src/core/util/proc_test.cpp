#include "core/util/proc.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "core/util/spawn.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::core::proc {
namespace {

namespace fs = std::filesystem;

// A stat line: `head` holds fields 1 to 6; fields 7 on are 0 but for utime
// (14) = 11, stime (15) = 22 and the start (22) = 777, up to field
// `last`.
std::string stat_line(std::string_view head, int last) {
  std::string line(head);
  for (int field = 7; field <= last; ++field)
    line += field == 14 ? " 11" : field == 15 ? " 22" : field == 22 ? " 777" : " 0";
  return line;
}

TEST(ProcStat, ReadsTheFieldsAfterTheLastParenthesis) {
  auto odd = parse_stat(stat_line("4242 (my (odd) name) S 1 4242 4242", 52));
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, (Stat{.pid = 4242, .comm = "my (odd) name", .state = 'S', .ppid = 1, .pgrp = 4242,
                        .session = 4242, .utime = 11, .stime = 22, .starttime = 777}));

  const struct {
    std::string text;
    bool reads;
  } cases[] = {
      {stat_line("  7 (x) R 1 2 3", 22), true},
      {stat_line("7 (x) Z 1 2 3", 22), true},
      {stat_line("7 (x) R 1 2 3", 21), false},  // no start
      {stat_line("x7 (x) R 1 2 3", 22), false},
      {stat_line("7 (x) R -1 2 3", 22), false},
      {stat_line("7 (x) R +1 2 3", 22), false},
      {stat_line("7 )x( R 1 2 3", 22), false},
      {"7 (x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stat(c.text).has_value(), c.reads) << c.text;
}

TEST(ProcText, FieldsFiguresCpuLinesAndNulLists) {
  EXPECT_EQ(fields("  a\tb  c\n"), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(fields("   ").empty());

  const std::string status = "Name:\tjava\nVmRSS:\t  204800 kB\nThreads:\t42\nThreads:\t7\nVmSwap: x kB\nVmPeak: +5 kB";
  EXPECT_EQ(figure(status, "VmRSS:"), 204800u);
  EXPECT_EQ(figure(status, "Threads:"), 42u) << "the first line counts";
  EXPECT_EQ(figure(status, "VmSwap:"), std::nullopt);
  EXPECT_EQ(figure(status, "VmPeak:"), 5u);
  EXPECT_EQ(figure(status, "MemTotal:"), std::nullopt);

  EXPECT_EQ(parse_cpu_line("cpu  100 0 50 800 50 0 0 0 0 0"), (CpuTimes{150, 1000}));
  EXPECT_EQ(parse_cpu_line("cpu 10 x 20"), (CpuTimes{30, 30}));
  EXPECT_EQ(parse_cpu_line("cpu "), (CpuTimes{0, 0}));
  EXPECT_EQ(parse_cpu_line("cpu0 1 2 3"), std::nullopt);
  EXPECT_EQ(parse_cpu_line("intr 1"), std::nullopt);

  using namespace std::string_literals;
  EXPECT_EQ(nul_separated("a\0bc\0"s), (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(nul_separated("a\0\0b"s), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(nul_separated("").empty());
}

TEST(ProcFiles, AChildReadsBackAsItWasStarted) {
  testing::TempDir dir;
  const std::vector<std::string> env = {"PROBE=one", "OTHER=two words"};
  auto child = spawn_process({.argv = {"/bin/sleep", "30"}, .env = env, .work_dir = dir.path()});
  ASSERT_TRUE(child) << child.error().message();
  const auto pid = static_cast<std::uint32_t>(*child);

  // posix_spawn's parent goes on once the child has its new memory, which
  // is before the exec has laid out the arguments: wait until it has.
  ASSERT_TRUE(varu::testing::eventually([&] { return !cmdline_of(pid).empty(); }));
  auto st = stat_of(pid);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->pid, pid);
  EXPECT_EQ(st->comm, "sleep");
  EXPECT_EQ(st->ppid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_GT(st->starttime, 0u);
  EXPECT_EQ(start_ticks(pid), st->starttime);
  EXPECT_EQ(cwd_of(pid), fs::canonical(dir.path()));
  EXPECT_EQ(cmdline_of(pid), (std::vector<std::string>{"/bin/sleep", "30"}));
  EXPECT_EQ(environ_of(pid), env);

  // Ended but not reaped, it is a zombie: a stat line and nothing else.
  ::kill(*child, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, *child, &info, WEXITED | WNOWAIT), 0);
  st = stat_of(pid);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->state, 'Z');
  EXPECT_FALSE(cwd_of(pid));
  EXPECT_TRUE(cmdline_of(pid).empty());
  int status = 0;
  ASSERT_EQ(::waitpid(*child, &status, 0), *child);

  EXPECT_GT(meminfo_figure("MemTotal:").value_or(0), 0u);
  auto cpu = machine_cpu_times();
  ASSERT_TRUE(cpu);
  EXPECT_LE(cpu->busy, cpu->total);
}

// A thread that waits for nothing but the process's end.
void* park(void*) {
  for (;;) ::pause();
  return nullptr;
}

// The signal probe counts a zombie not yet reaped (its id is still taken);
// the stat file reading doesn't, unless the zombie is a leader whose other
// threads still run.
TEST(ProcessLife, TheSignalProbeAndTheStatFileOnLiveZombieAndGoneProcesses) {
  const auto self = ::getpid();
  EXPECT_TRUE(process_alive(self));
  EXPECT_TRUE(process_running(static_cast<std::uint32_t>(self)));
  EXPECT_TRUE(process_alive(1));  // init: signalled or refused (EPERM), it runs
  for (std::int64_t id : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{INT32_MAX} + 1})
    EXPECT_FALSE(process_alive(id)) << id;
  EXPECT_FALSE(process_running(0));

  const pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, zombie, &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  EXPECT_TRUE(process_alive(zombie));
  EXPECT_FALSE(process_running(static_cast<std::uint32_t>(zombie)));
  int status = 0;
  ASSERT_EQ(::waitpid(zombie, &status, 0), zombie);
  EXPECT_FALSE(process_alive(zombie));
  EXPECT_FALSE(process_running(static_cast<std::uint32_t>(zombie)));

  const pid_t leader = ::fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    pthread_t t;
    ::pthread_create(&t, nullptr, park, nullptr);
    ::syscall(SYS_exit, 0);  // only the leader thread ends
  }
  // The leader thread's end shows as Z in its stat line.
  const auto leader_id = static_cast<std::uint32_t>(leader);
  ASSERT_TRUE(varu::testing::eventually([&] {
    auto st = stat_of(leader_id);
    return st && st->state == 'Z';
  }));
  EXPECT_TRUE(process_running(leader_id));
  EXPECT_TRUE(process_alive(leader));

  ::kill(leader, SIGKILL);
  ASSERT_EQ(::waitpid(leader, &status, 0), leader);
  EXPECT_FALSE(process_running(leader_id));
  EXPECT_FALSE(process_alive(leader));
}

}  // namespace
}  // namespace varu::core::proc
