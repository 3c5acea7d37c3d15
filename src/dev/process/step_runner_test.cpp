#include "dev/process/step_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/command_error.h"
#include "core/util/utf8.h"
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
  // The long line comes as three cut pieces and its rest.
  ASSERT_EQ(seen.size(), 100005u);
  std::size_t out_of_order = 0;
  for (std::size_t i = 0; i < 100000; ++i) out_of_order += seen[i] != std::to_string(i + 1);
  EXPECT_EQ(out_of_order, 0u);
  const std::string cut = std::string(kStepLineLimit, 'x') + std::string(kStepLineCutMarker);
  EXPECT_EQ((std::vector<std::string>(seen.begin() + 100000, seen.begin() + 100004)),
            (std::vector<std::string>{cut, cut, cut, std::string(200000 - 3 * kStepLineLimit, 'x')}));
  EXPECT_EQ(seen.back(), "tail\xEF\xBF\xBD");
  EXPECT_EQ(r->lines, 100005u);
  ASSERT_EQ(r->output.size(), 400u);
  EXPECT_EQ(r->output.front(), "99606");
  EXPECT_EQ(r->output[394], "100000");
  EXPECT_EQ(r->output.back(), "tail\xEF\xBF\xBD");
}

// A long line whose end comes in a later read than its cut pieces is cut
// the same: the child writes two limits' worth, waits on a fifo until the
// first piece is seen (the reader then holds exactly one limit unfinished),
// and only then ends the line.
TEST(StepRunner, ALongLineEndedInALaterReadIsCutTheSame) {
  testing::TempDir dir;
  const auto fifo = dir.path() / "go";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string go = fifo.string();
  std::vector<std::string> seen;
  auto r = run_step(
      sh(fmt::format("head -c {} /dev/zero | tr '\\0' x; read go < '{}'; echo xxxxxxxxxx", 2 * kStepLineLimit, go),
         dir.path()),
      "ws", {},
      [&](std::span<const std::string_view> lines) {
        for (auto line : lines) {
          seen.emplace_back(line);
          if (seen.size() == 1) std::ofstream(go) << "\n";
        }
      },
      StepLimits{.drain = 300ms});
  ASSERT_TRUE(r) << r.error().to_string();
  const std::string cut = std::string(kStepLineLimit, 'x') + std::string(kStepLineCutMarker);
  EXPECT_EQ(seen, (std::vector<std::string>{cut, cut, "xxxxxxxxxx"}));
}

// Output without a line feed (a progress meter, a dump) is passed on in
// cut pieces as it comes, so the run holds a piece of it at a time, never
// the whole: 10 MB in a row reach the observer while the program that wrote
// them is still running, each line at most the limit and its marker, and
// what the run keeps is bounded by its lines. A cut never splits a UTF-8
// character.
TEST(StepRunner, OutputWithoutLineFeedsIsPassedOnInCutPieces) {
  testing::TempDir dir;
  const auto gate = dir / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  constexpr std::size_t kTotal = 10 * 1024 * 1024;
  std::mutex lock;
  std::vector<std::string> seen;
  std::size_t seen_bytes = 0;
  testing::Event held;
  std::optional<core::Result<StepRun>> r;
  std::thread runner([&] {
    // 10 MB without a line feed, then a wait for the test, then two
    // redraws of a meter ended by returns and a last line.
    r = run_step(sh(fmt::format("head -c {} /dev/zero | tr '\\0' x; cat gate >/dev/null; "
                                "printf '\\r10%%\\r100%%\\r\\ndone\\n'",
                                kTotal),
                    dir.path()),
                 "ws", {}, [&](std::span<const std::string_view> lines) {
                   std::lock_guard hold(lock);
                   for (auto line : lines) {
                     seen.emplace_back(line);
                     seen_bytes += std::min(line.size(), kStepLineLimit);
                   }
                   if (seen_bytes + kStepLineLimit >= kTotal) held.signal();
                 }, StepLimits{.drain = 300ms});
  });
  // All but the unfinished last piece reached the observer before the
  // program went on.
  const bool streamed = held.wait(testing::timeouts::process());
  { std::ofstream open_gate(gate); }
  runner.join();
  ASSERT_TRUE(streamed) << "the output was held until a line feed came";
  ASSERT_TRUE(r && *r) << (r ? r->error().to_string() : "no run");
  const StepRun& meter = **r;

  const std::string piece = std::string(kStepLineLimit, 'x') + std::string(kStepLineCutMarker);
  const std::size_t pieces = kTotal / kStepLineLimit - 1;  // the last 64 KiB waits for what follows
  ASSERT_EQ(seen.size(), pieces + 4);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < pieces; ++i) wrong += seen[i] != piece;
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ((std::vector<std::string>(seen.begin() + pieces, seen.end())),
            (std::vector<std::string>{std::string(kStepLineLimit, 'x'), "10%", "100%", "done"}));
  EXPECT_EQ(meter.lines, seen.size());
  std::size_t kept = 0;
  for (const auto& line : meter.output) kept += line.size();
  EXPECT_LE(kept, kStepKeptLines * piece.size());
  EXPECT_EQ(meter.output.back(), "done");

  // A cut falls before a character of several bytes, not inside it.
  std::vector<std::string> wide;
  auto accents = run(sh("printf x; yes '\xc3\xa9' | head -n 40000 | tr -d '\\n'", dir.path()), &wide);
  ASSERT_TRUE(accents);
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0], "x" + [] {
    std::string s;
    for (std::size_t i = 0; i < (kStepLineLimit - 1) / 2; ++i) s += "\xc3\xa9";
    return s;
  }() + std::string(kStepLineCutMarker));
  EXPECT_TRUE(core::utf8_valid(wide[1]));
  EXPECT_EQ(wide[0].size() - kStepLineCutMarker.size() + wide[1].size(), 1u + 2 * 40000);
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

TEST(StepRunner, LinesEndAtCarriageReturnsAndLoseBadBytes) {
  testing::TempDir dir;
  // A return before a line feed or at the end of the output goes; one
  // alone ends a line, as a progress meter's redraw does.
  auto r = run(sh(R"(printf 'a\r\n\r\nmid\rdle\nb\377\nx\r\ry\nlast\r')", dir.path()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, (std::vector<std::string>{"a", "", "mid", "dle", "b\xEF\xBF\xBD", "x", "", "y", "last"}));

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

TEST(StepRunner, ACancelKillsTheWholeGroupAndEndsTheRunCancelled) {
  testing::TempDir dir;
  // Cancelled once the program says it waits: it and its child go.
  core::async::CancelToken cancel;
  auto r = run_step(sh("sleep 300 & echo $! > child.pid; echo started; wait", dir.path(), 600s), "ws", {},
                    [&](std::span<const std::string_view> lines) {
                      for (const auto line : lines)
                        if (line == "started") cancel.cancel();
                    },
                    StepLimits{.drain = 300ms}, cancel);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled);
  EXPECT_FALSE(r->timed_out);
  EXPECT_FALSE(r->exit_code);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->output, std::vector<std::string>{"started"});
  const pid_t child = std::stoi(read_text(dir / "child.pid"));
  EXPECT_TRUE(testing::eventually([&] { return process_gone(child); }, testing::timeouts::process()));

  // A token cancelled before the start stops the run at once; a run left
  // alone is no cancelled one.
  auto early = run_step(sh("sleep 300", dir.path(), 600s), "ws", {}, {}, StepLimits{.drain = 300ms}, cancel);
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->cancelled);
  EXPECT_FALSE(early->ok);
  auto plain = run(sh("true", dir.path()));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->cancelled);
  EXPECT_TRUE(plain->ok);
}

TEST(StepRunner, AChildHoldingThePipeEndsTheRunAfterTheDrain) {
  testing::TempDir dir;
  auto r = run(sh("(sleep 300; echo late) & echo $! > child.pid; echo first", dir.path()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->output, std::vector<std::string>{"first"});
  const pid_t child = std::stoi(read_text(dir / "child.pid"));
  EXPECT_FALSE(process_gone(child)) << "the child keeps running";
  // The step ran in a group of its own, which the subshell and its sleep
  // are still in: the whole group goes, so no sleep outlives the test.
  const pid_t group = ::getpgid(child);
  if (group > 0 && group != ::getpgrp()) ::kill(-group, SIGKILL);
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
