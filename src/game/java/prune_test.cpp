#include "game/java/prune.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "game/java/runtime_store.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace varu::game::java {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void age(const fs::path& p, std::chrono::seconds ago) {
  auto t = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()) - ago;
  struct timespec times[2] = {{t.count(), 0}, {t.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

void age_tree(const fs::path& p, std::chrono::seconds ago) {
  if (fs::is_directory(fs::symlink_status(p))) {
    for (const auto& e : fs::recursive_directory_iterator(p)) age(e.path(), ago);
  }
  age(p, ago);
}

fs::path runtime(const fs::path& folder, std::chrono::seconds marker_age) {
  fs::create_directories(folder / "bin");
  fs::copy_file("/bin/sleep", folder / "bin/java");
  RuntimeMarker m{.component = runtime_name_of(folder).value(), .platform = "linux", .major = 21};
  std::ofstream(folder / kMarkerFile) << *runtime_marker_json(m);
  age(folder / kMarkerFile, marker_age);
  return folder;
}

using namespace std::chrono_literals;

TEST(PruneJavaRuntimes, RemovesOnlyWhatNothingNeeds) {
  TempDir dir;
  core::Paths paths{dir.path()};
  auto java = paths.java_root();
  auto current = runtime(java / "rt@new", 3h);
  ASSERT_TRUE(write_current_pointer(current));
  auto superseded = runtime(java / "rt@old", 2h);
  auto fresh = runtime(java / "rt@recent", 10min);
  auto orphan = runtime(java / "other@1", 2h);  // no runtime in use for its name
  fs::create_directories(java / "nomarker@1");
  fs::create_directories(java / ".hidden");
  fs::create_directories(java / ".staging-rt@x/bin");
  std::ofstream(java / ".staging-rt@x/bin/new") << "x";
  age_tree(java / ".staging-rt@x", 2h);
  age(java / ".staging-rt@x/bin/new", 5min);
  std::ofstream(java / ".staging-rt@y.tar.gz") << "archive";
  age(java / ".staging-rt@y.tar.gz", 2h);
  fs::create_directories(java / ".old-rt@z-1/lib");
  age_tree(java / ".old-rt@z-1", 2h);
  std::ofstream(java / ".removing-leftover") << "x";

  prune_java_runtimes(paths);

  for (const fs::path& kept : {current, fresh, java / "nomarker@1", java / ".hidden", java / ".staging-rt@x"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  for (const fs::path& gone : {superseded, orphan, java / ".staging-rt@y.tar.gz", java / ".old-rt@z-1",
                               java / ".removing-leftover", java / ".removing-rt@old"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  }
}

TEST(PruneJavaRuntimes, LeavesAFolderAProcessRunsFrom) {
  TempDir dir;
  core::Paths paths{dir.path()};
  auto current = runtime(paths.java_root() / "rt@new", 3h);
  ASSERT_TRUE(write_current_pointer(current));
  auto running = runtime(paths.java_root() / "rt@old", 2h);
  std::string exe = (running / "bin/java").string();
  char* argv[] = {exe.data(), const_cast<char*>("30"), nullptr};
  pid_t pid;
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  // Wait until the kernel names the new executable.
  for (int i = 0; i < 200 && fs::read_symlink(fmt::format("/proc/{}/exe", pid)) != running / "bin/java"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  auto in_use = java_processes_in_use();
  EXPECT_TRUE(runs_from(running, in_use));
  prune_java_runtimes(paths);
  EXPECT_TRUE(fs::exists(running / "bin/java"));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);

  prune_java_runtimes(paths);
  EXPECT_FALSE(fs::exists(running));
  EXPECT_TRUE(fs::exists(current));
  // An unreadable /proc: nothing counts as in use.
  EXPECT_TRUE(java_processes_in_use(dir / "no-proc").empty());
}

}  // namespace
}  // namespace varu::game::java
