#include "dev/process/step_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using namespace std::chrono_literals;

StepSpec sh(std::string script, const std::filesystem::path& cwd, std::chrono::seconds timeout = 60s) {
  return StepSpec{.name = "job", .argv = {"sh", "-c", std::move(script)}, .cwd = cwd, .timeout = timeout};
}

core::Result<StepRun> run(const StepSpec& step, std::vector<std::string>* seen = nullptr,
                               std::vector<std::pair<std::string, std::string>> vars = {}) {
  return run_step(step, "ws", vars, [seen](std::span<const std::string_view> lines) {
    if (seen) seen->insert(seen->end(), lines.begin(), lines.end());
  }, StepLimits{.drain = 300ms});
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gone, or a zombie waiting for its parent.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(StepRunner, KeepsTheLastLinesAndCountsThemAll) {
  testing::TempDir dir;
  std::vector<std::string> seen;
  auto r = run(sh("i=1; while [ $i -le 1000 ]; do echo line$i; i=$((i+1)); done", dir.path()), &seen);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->lines, 1000u);
  ASSERT_EQ(r->output.size(), 400u);
  EXPECT_EQ(r->output.front(), "line601");
  EXPECT_EQ(r->output.back(), "line1000");
  EXPECT_EQ(seen.size(), 1000u) << "the observer sees every line";
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_TRUE(r->ok);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->workspace, "ws");
  EXPECT_EQ(r->action, "job");
  EXPECT_EQ(r->argv.front(), "sh");
}

TEST(StepRunner, LargeReadsKeepEveryLineInOrder) {
  testing::TempDir dir;
  std::vector<std::string> seen;
  // Reads of many lines each, lines across two reads, one longer than a
  // read, and a bad byte among them.
  auto r = run(sh("seq 1 100000; head -c 200000 /dev/zero | tr '\\0' x; echo; printf 'tail\\377\\n'", dir.path()),
               &seen);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(seen.size(), 100002u);
  std::size_t out_of_order = 0;
  for (std::size_t i = 0; i < 100000; ++i) out_of_order += seen[i] != std::to_string(i + 1);
  EXPECT_EQ(out_of_order, 0u);
  EXPECT_EQ(seen[100000], std::string(200000, 'x'));
  EXPECT_EQ(seen.back(), "tail\xEF\xBF\xBD");
  EXPECT_EQ(r->lines, 100002u);
  ASSERT_EQ(r->output.size(), 400u);
  EXPECT_EQ(r->output.front(), "99603");
  EXPECT_EQ(r->output[397], "100000");
  EXPECT_EQ(r->output.back(), "tail\xEF\xBF\xBD");
}

TEST(StepRunner, HowTheProcessEndedIsInTheRecord) {
  testing::TempDir dir;
  struct Case {
    std::string script;
    std::optional<std::int32_t> code;
  };
  const std::vector<Case> cases = {
      {"echo out; echo err >&2; exit 3", 3},
      {"kill -9 $$", std::nullopt},
      {"exit 0", 0},
  };
  for (const auto& c : cases) {
    auto r = run(sh(c.script, dir.path()));
    ASSERT_TRUE(r) << c.script;
    EXPECT_EQ(r->exit_code, c.code) << c.script;
    EXPECT_EQ(r->ok, c.code == 0) << c.script;
    EXPECT_FALSE(r->timed_out) << c.script;
  }
  auto both = run(sh("echo out; echo err >&2; exit 3", dir.path()));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->lines, 2u) << "standard error is output too";
}

TEST(StepRunner, LinesLoseTheirCarriageReturnAndBadBytes) {
  testing::TempDir dir;
  // A return inside a line stays; one that ends a line or the output goes.
  auto r = run(sh(R"(printf 'a\r\n\r\nmid\rdle\nb\377\nlast\r')", dir.path()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, (std::vector<std::string>{"a", "", "mid\rdle", "b\xEF\xBF\xBD", "last"}));

  // CR LF line ends over many reads, some of them split between two.
  std::vector<std::string> seen;
  auto many = run(sh("seq 1 50000 | sed 's/$/\r/'", dir.path()), &seen);
  ASSERT_TRUE(many);
  ASSERT_EQ(seen.size(), 50000u);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) wrong += seen[i] != std::to_string(i + 1);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(many->output.back(), "50000");
}

TEST(StepRunner, TheTimeLimitKillsTheWholeGroup) {
  testing::TempDir dir;
  // Limit 0: killed at once.
  auto at_once = run(sh("sleep 30", dir.path(), 0s));
  ASSERT_TRUE(at_once);
  EXPECT_TRUE(at_once->timed_out);
  EXPECT_FALSE(at_once->exit_code);
  EXPECT_FALSE(at_once->ok);

  // A child of the program goes with it.
  const auto pid_file = dir / "child.pid";
  auto grouped = run(sh("sleep 300 & echo $! > child.pid; echo started; wait", dir.path(), 1s));
  ASSERT_TRUE(grouped);
  EXPECT_TRUE(grouped->timed_out);
  EXPECT_EQ(grouped->output, std::vector<std::string>{"started"});
  const pid_t child = std::stoi(read_text(pid_file));
  EXPECT_TRUE(testing::eventually([&] { return process_gone(child); }, testing::timeouts::process()));
}

TEST(StepRunner, AChildHoldingThePipeEndsTheRunAfterTheDrain) {
  testing::TempDir dir;
  auto r = run(sh("(sleep 300; echo late) & echo $! > child.pid; echo first", dir.path()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->output, std::vector<std::string>{"first"});
  const pid_t child = std::stoi(read_text(dir / "child.pid"));
  EXPECT_FALSE(process_gone(child)) << "the child keeps running";
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
}

TEST(StepRunner, AProgramThatDoesntStartIsAnError) {
  testing::TempDir dir;
  std::vector<std::string> seen;
  auto step = StepSpec{.name = "build", .argv = {(dir / "missing.sh").string()}, .cwd = dir.path()};
  auto r = run(step, &seen);
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "dev_action_failed");
  EXPECT_EQ(core::error_user_message(r.error()), "The action build couldn't start.");
  EXPECT_TRUE(core::error_detail(r.error()).value_or("").starts_with((dir / "missing.sh").string() + ": "));
  EXPECT_TRUE(seen.empty());

  auto bare = run(StepSpec{.name = "x", .argv = {"no-such-program-here"}, .cwd = dir.path()});
  ASSERT_FALSE(bare);
  EXPECT_EQ(core::error_code(bare.error()), "dev_action_failed");
}

TEST(StepRunner, VariablesWinOverTheStepsOwnAndTheHosts) {
  testing::TempDir dir;
  ::setenv("VARU_STEP_TEST_HOST", "host", 1);
  StepSpec step = sh("echo $VARU_STEP_TEST_HOST $ONLY_STEP $BOTH", dir.path());
  step.env = {{"BOTH", "step"}, {"ONLY_STEP", "mine"}, {"VARU_STEP_TEST_HOST", "step"}};
  auto r = run(step, nullptr, {{"BOTH", "pair"}});
  ::unsetenv("VARU_STEP_TEST_HOST");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, std::vector<std::string>{"step mine pair"});
}

}  // namespace
}  // namespace varu::dev
