/*
 * Runs real shell commands through `run_project_build` in a temporary folder and checks the step
 * recorded: the tail, the exit code, the time limit, cancellation and a failed start. Conditions
 * that depend on another process are polled with `eventually`, since they come true at no fixed
 * moment.
 */
#include "dev/deploy/project_build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "dev/process/server_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Both ends are included, so 41 to 100 gives 60 lines.
std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ProjectBuild, OutputTailsAndExitStatus) {
  TempDir dir;
  struct Case {
    std::string name, command;
    bool ok;
    std::optional<std::int32_t> exit_code;
    std::vector<std::string> tail;
  };
  // Backslashes are doubled so that the shell's printf, not the C++ literal, turns them into
  // bytes. With 100 lines of output and 10 of errors, the 60 kept are out51 to out100 and then the
  // 10 errors. The signal case kills the shell itself through `$$`, so no exit code is left.
  const Case cases[] = {
      {"silent", "true", true, 0, {}},
      {"100 lines keep 60", "i=1; while [ $i -le 100 ]; do echo out$i; i=$((i+1)); done", true, 0,
       numbered("out", 41, 100)},
      {"standard error last",
       "i=1; while [ $i -le 100 ]; do echo out$i; i=$((i+1)); done; i=1; while [ $i -le 10 ]; do echo err$i >&2; "
       "i=$((i+1)); done",
       true, 0, concat(numbered("out", 51, 100), numbered("err", 1, 10))},
      {"unterminated standard output joins standard error", "printf 'a\\nb'; printf 'c\\r\\nd\\n' >&2", true, 0,
       {"a", "bc", "d"}},
      {"empty lines kept", "printf 'a\\n\\n\\nb\\n'", true, 0, {"a", "", "", "b"}},
      {"invalid bytes replaced", "printf 'x\\377y\\n'", true, 0, {"x\xEF\xBF\xBDy"}},
      {"exit 3", "echo failing; exit 3", false, 3, {"failing"}},
      {"killed by a signal", "echo before; kill -9 $$", false, std::nullopt, {"before"}},
      {"the working folder", "pwd", true, 0, {fs::canonical(dir.path()).string()}},
  };
  for (const auto& c : cases) {
    auto step = run_project_build(c.command, dir.path(), testing::timeouts::process(), 60, std::nullopt);
    ASSERT_TRUE(step) << c.name << ": " << step.error().to_string();
    EXPECT_EQ(step->ok, c.ok) << c.name;
    EXPECT_EQ(step->exit_code, c.exit_code) << c.name;
    EXPECT_EQ(step->output_tail, c.tail) << c.name;
  }
}

TEST(ProjectBuild, ALongLineIsBoundedAndStandardInputIsEmpty) {
  TempDir dir;
  // The 300,000 x's form one line, well over the limit. `cat` returns at once because standard
  // input is the null device, so "end" comes next.
  auto step = run_project_build("head -c 300000 /dev/zero | tr '\\0' x; echo; cat; echo end", dir.path(),
                                testing::timeouts::process(), 60, std::nullopt);
  ASSERT_TRUE(step) << step.error().to_string();
  ASSERT_EQ(step->output_tail.size(), 2u);
  EXPECT_EQ(step->output_tail[0], std::string(kBuildLineLimit, 'x'));
  EXPECT_EQ(step->output_tail[1], "end");

  StreamTail out(2), err(2);
  // The 4 and the 5 arrive in separate pieces and have to come out as the one line "45".
  out.feed("1\n2\n3\n4");
  out.feed("5\n");
  EXPECT_EQ(join_build_output(out, err, 2), (std::vector<std::string>{"3", "45"}));
}

TEST(ProjectBuild, TheTimeLimitKillsTheBuildAndWhatItStarted) {
  TempDir dir;
  // `$!` is the pid of the background sleep, and `wait` keeps the shell alive until the limit. The
  // line "started" doesn't show up in the tail, which holds just the time limit's message.
  auto step = run_project_build("sleep 300 & echo $! > child.pid; echo started; wait", dir.path(), 300ms, 60,
                                std::nullopt);
  ASSERT_TRUE(step) << step.error().to_string();
  EXPECT_FALSE(step->ok);
  EXPECT_EQ(step->exit_code, std::nullopt);
  EXPECT_EQ(step->output_tail, std::vector<std::string>{"the build took more than 15 minutes"});
  const pid_t child = std::stoi(TempDir::read(dir / "child.pid"));
  // Polled, because a killed process can stay visible for a moment until it is reaped.
  EXPECT_TRUE(testing::eventually([&] { return !pid_alive(static_cast<std::uint32_t>(child)); }, testing::timeouts::process()));
}

TEST(ProjectBuild, DroppedOrUnstartableBuilds) {
  TempDir dir;
  core::async::CancelToken cancel;
  std::thread canceller([&] {
    // Waits for the file that the build touches, so the cancellation hits a running build and not
    // one yet to start.
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(dir / "started"); }, testing::timeouts::process()));
    cancel.cancel();
  });
  // The limit is ten times the usual, so that the deadline can't come before the cancellation.
  auto dropped = run_project_build("touch started; sleep 300", dir.path(), testing::timeouts::process() * 10, 60,
                                   cancel);
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().get<core::CancelledError>() != nullptr) << dropped.error().to_string();

  // A working folder that doesn't exist makes the start fail. The call still succeeds and the
  // failure is in the step; only the start of its line is fixed, as the rest is the system's
  // message.
  auto nowhere = run_project_build("true", dir / "missing", testing::timeouts::process(), 60, std::nullopt);
  ASSERT_TRUE(nowhere);
  EXPECT_FALSE(nowhere->ok);
  EXPECT_EQ(nowhere->exit_code, std::nullopt);
  ASSERT_EQ(nowhere->output_tail.size(), 1u);
  EXPECT_TRUE(nowhere->output_tail[0].starts_with("couldn't run the build: ")) << nowhere->output_tail[0];
}

}  // namespace
}  // namespace varu::dev
