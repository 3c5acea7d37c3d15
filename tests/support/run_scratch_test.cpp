/*
 * Tests that a named build happens once per run folder, across threads and across processes, and
 * that the folder goes or stays as it should. Threads and failing builds are tried in this
 * process, under names of their own. For the folder's life at exit this program is run again as a
 * child, with the run's folder and the temporary folder set by the outer test, and the child
 * prints what it saw. The outer test then checks that output and what is left on disk.
 */
#include "tests/support/run_scratch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/util/fs.h"
#include "tests/support/child_test.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace varu::testing {
namespace {

// Set in the children only: it lets the inner test run and makes the tests that start children
// skip.
constexpr const char* kInner = "VARU_TEST_RUN_SCRATCH_INNER";

// Removes what a test made in the run's folder, which outlives the test.
struct MadeInRun {
  std::string name;
  ~MadeInRun() {
    std::error_code ec;
    fs::remove_all(run_scratch_dir() / name, ec);
    // The lock file stays behind after a build, whether it worked or not, so it is removed as
    // well.
    fs::remove(run_scratch_dir() / (name + ".lock"), ec);
  }
};

std::string unique_name(const std::string& what) {
  static std::atomic<int> count = 0;
  // The pid keeps apart processes that share a run's folder, and the count keeps apart the names
  // within one process.
  return "probe-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
}

TEST(RunScratch, ThreadsAskingAtOnceBuildOnce) {
  if (std::getenv(kInner) != nullptr) GTEST_SKIP();
  const MadeInRun made{unique_name("threads")};
  std::atomic<int> builds = 0;
  std::vector<std::optional<fs::path>> got(8);
  {
    // The threads join when this block ends, before the results are read. Each writes only its own
    // slot of a vector that no longer grows, so the slots need no lock.
    std::vector<std::jthread> threads;
    for (auto& slot : got) {
      threads.emplace_back([&] {
        slot = built_once_per_run(made.name, [&](const fs::path& dir) {
          ++builds;
          std::ofstream(dir / "out.jar") << "jar";
          return true;
        });
      });
    }
  }
  EXPECT_EQ(builds.load(), 1);
  for (const auto& g : got) {
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, run_scratch_dir() / made.name);
  }
  EXPECT_EQ(TempDir::read(run_scratch_dir() / made.name / "out.jar"), "jar");
}

TEST(RunScratch, AFailedBuildLeavesNothingAndIsTriedAgain) {
  if (std::getenv(kInner) != nullptr) GTEST_SKIP();
  const MadeInRun made{unique_name("failed")};
  int builds = 0;
  const auto failing = [&](const fs::path& dir) {
    ++builds;
    std::ofstream(dir / "half.class") << "half";
    return false;
  };
  EXPECT_FALSE(built_once_per_run(made.name, failing));
  EXPECT_FALSE(built_once_per_run(made.name, failing));
  EXPECT_EQ(builds, 2);
  // The builder wrote half a file before it failed, so a staging folder that wasn't cleared would
  // show up here.
  for (const auto& e : core::list_folder(run_scratch_dir()).entries)
    EXPECT_FALSE(e.path().filename().string().starts_with(made.name + ".staging")) << e.path();
  EXPECT_FALSE(fs::exists(run_scratch_dir() / made.name));
}

TEST(RunScratch, TextHashIsStableAndTellsTextsApart) {
  EXPECT_EQ(text_hash(""), "cbf29ce484222325");
  // One round by hand, for the last byte: 0x25 ^ 0x61 is 0x44, and 0x44 * 0xb3 is 0x2f8c, which
  // ends in the 8c seen here.
  EXPECT_EQ(text_hash("a"), "af63dc4c8601ec8c");
  EXPECT_NE(text_hash("class A {}"), text_hash("class B {}"));
}

// What a test process does with the run's folder, and what stays after it.
struct ChildScratch {
  int status = -1;
  std::string output;
};

ChildScratch run_child(const TempDir& dir, const std::string& run_dir) {
  // TMPDIR is where the child looks for its temporary folder, so whatever it makes there can be
  // counted after it ended. The folder must exist beforehand, or the lookup throws.
  const ChildRun run = run_self("RunScratchInner.*",
                                {{kInner, "1"}, {kRunScratchVariable, run_dir}, {"TMPDIR", (dir / "tmp").string()}});
  return {run.status, run.output};
}

TEST(RunScratch, AProcessOfItsOwnRemovesItsFolderAtExit) {
  if (std::getenv(kInner) != nullptr) GTEST_SKIP();
  TempDir dir;
  fs::create_directories(dir / "tmp");
  // An empty value counts as no run folder, and it also replaces one this process may have been
  // given itself.
  const auto child = run_child(dir, "");
  EXPECT_EQ(child.status, 0) << child.output;
  EXPECT_NE(child.output.find("made=1"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("built in " + (dir / "tmp").string() + "/varu-test-run-"), std::string::npos)
      << child.output;
  // A forked child's exit left it alone; the process's own exit removed it.
  EXPECT_NE(child.output.find("kept after a fork's exit"), std::string::npos) << child.output;
  EXPECT_TRUE(core::list_folder(dir / "tmp").entries.empty());
}

TEST(RunScratch, ARunsFolderIsSharedAndOutlivesItsProcesses) {
  if (std::getenv(kInner) != nullptr) GTEST_SKIP();
  TempDir dir;
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "run");
  const auto first = run_child(dir, (dir / "run").string());
  // The first child has ended, so the second can know of the build only from the folder on disk.
  const auto second = run_child(dir, (dir / "run").string());
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_NE(first.output.find("made=1"), std::string::npos) << first.output;
  EXPECT_NE(second.output.find("made=0"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("built in " + (dir / "run" / "probe").string()), std::string::npos) << second.output;
  EXPECT_EQ(TempDir::read(dir / "run" / "probe" / "out.jar"), "jar");
  // With a run folder given, neither child made a folder of its own.
  EXPECT_TRUE(core::list_folder(dir / "tmp").entries.empty());
}

// Runs only inside the tests above, in a child process.
TEST(RunScratchInner, BuildsAProbe) {
  if (std::getenv(kInner) == nullptr) GTEST_SKIP() << "runs inside the RunScratch tests";
  bool made = false;
  // The name is fixed, not unique, so that a second child given the same run folder finds the
  // first one's build.
  const auto built = built_once_per_run("probe", [&](const fs::path& dir) {
    made = true;
    std::ofstream(dir / "out.jar") << "jar";
    return true;
  });
  ASSERT_TRUE(built);
  std::cout << "made=" << made << "\nbuilt in " << built->string() << "\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // `exit` runs the destructors of static objects, `_exit` wouldn't. The forked copy of the
  // folder's owner is thus destroyed here and must leave the folder alone.
  if (child == 0) std::exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Looked at after the wait, when the forked child's destructors have run.
  if (fs::exists(*built / "out.jar")) std::cout << "kept after a fork's exit\n";
}

}  // namespace
}  // namespace varu::testing
