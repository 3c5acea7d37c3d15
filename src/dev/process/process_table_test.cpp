#include "dev/process/process_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/util/spawn.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

core::proc::Stat proc(std::uint32_t pid, std::uint32_t ppid, std::uint32_t session, std::string comm,
                      std::uint64_t start) {
  return core::proc::Stat{
      .pid = pid, .comm = std::move(comm), .state = 'S', .ppid = ppid, .pgrp = pid, .session = session, .starttime = start};
}

TEST(ProcessTableLookups, NewestInSessionAndNewestChild) {
  const std::vector<core::proc::Stat> all = {
      proc(10, 1, 10, "sh", 100),   proc(11, 10, 10, "java", 200), proc(12, 10, 10, "java", 300),
      proc(13, 10, 99, "java", 900), proc(14, 11, 10, "java", 300), proc(15, 10, 10, "javac", 999),
  };
  EXPECT_EQ(session_process_pid(all, 10, "java"), 14u);  // equal start times: the later listed
  EXPECT_EQ(session_process_pid(all, 10, "python"), 10u);
  EXPECT_EQ(newest_child_pid(all, 10, "java"), 13u);
  EXPECT_EQ(newest_child_pid(all, 11, "java"), 14u);
  EXPECT_EQ(newest_child_pid(all, 12, "java"), 12u);
  EXPECT_EQ(folder_key("/a//b/"), "/a/b");
  EXPECT_EQ(folder_key("/"), "/");
  EXPECT_EQ(folder_key("rel/x/"), "rel/x");
}

TEST(ProcessTableLookups, RealProcessesByWorkingFolder) {
  TempDir dir;
  const fs::path folder = dir / "server";
  fs::create_directories(folder);
  const fs::path odd = dir / "mcsleep";  // a name of our own, so other processes don't mix in
  fs::copy_file("/bin/sleep", odd);
  fs::permissions(odd, fs::perms(0755));
  auto first = core::spawn_process({.argv = {odd.string(), "30"}, .work_dir = folder});
  auto second = core::spawn_process({.argv = {odd.string(), "30"}, .work_dir = folder});
  ASSERT_TRUE(first && second);

  // Both have exec'd once they carry the new name; the table waits for that.
  ProcessTable table;
  for (int i = 0; i < 200; ++i) {
    table = process_table("mcsleep");
    auto it = table.by_folder.find(folder_key(fs::canonical(folder)));
    if (it != table.by_folder.end() && it->second.size() == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto newest = newest_process_in(table, dir.path().string() + "//server/");
  ASSERT_TRUE(newest);
  const auto s1 = process_start_time(static_cast<std::uint32_t>(*first))->starttime;
  const auto s2 = process_start_time(static_cast<std::uint32_t>(*second))->starttime;
  EXPECT_EQ(*newest, static_cast<std::uint32_t>(s2 >= s1 ? *second : *first));
  EXPECT_EQ(core::proc::cwd_of(static_cast<std::uint32_t>(*first)), fs::canonical(folder));
  EXPECT_FALSE(newest_process_in(table, dir.path()));

  ::kill(*second, SIGKILL);
  int status = 0;
  ::waitpid(*second, &status, 0);
  EXPECT_EQ(newest_process_in(table, folder), static_cast<std::uint32_t>(*first));  // the gone one is passed over
  ::kill(*first, SIGKILL);
  ::waitpid(*first, &status, 0);
  EXPECT_FALSE(newest_process_in(table, folder));

}

TEST(ProcessTableLookups, TheJavaTableIsScannedOnceASecond) {
  // The cache reads the runtime's clock, which the test moves by hand: a
  // slow scan on a loaded machine takes no time here.
  auto clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 1, .clock = clock}};
  core::async::Runtime::Enter on(rt);
  ProcessTableCache cache;
  auto a = cache.table("java");
  clock->advance(std::chrono::milliseconds(999));
  EXPECT_EQ(a.get(), cache.table("java").get());  // within a second: the same scan
  clock->advance(std::chrono::milliseconds(1));
  auto b = cache.table("java");
  EXPECT_NE(a.get(), b.get());
  cache.clear();
  EXPECT_NE(b.get(), cache.table("java").get());
  EXPECT_NE(cache.table("mcsleep").get(), cache.table("mcsleep").get());  // only java's is kept
}

}  // namespace
}  // namespace varu::dev
