/*
 * Checks how a user's hook is prepared, started and logged, and how wrapper words change the game
 * command. The foreground cases go through `run_hook`, which builds the command, starts the child,
 * waits for it and returns the log as text, so they judge what the program itself printed. The
 * background case has no child to wait on and polls the log instead.
 */
#include "game/launch/hooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::game::launch {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs one hook to its end and returns its log. A hook that can't be built or started records a
// failure and gives an empty string, so the caller goes on to its own comparison.
std::string run_hook(const std::vector<std::string>& words, const core::EnvPairs& vars,
                     const std::filesystem::path& dir, const std::filesystem::path& log) {
  auto spec = hooks::hook_command(words, vars, dir, log);
  EXPECT_TRUE(spec) << spec.error().to_string();
  if (!spec) return {};
  auto child = start_child(spec->spec);
  spec->log.reset();
  EXPECT_TRUE(child);
  if (!child) return {};
  auto status = (*child)->wait();
  EXPECT_TRUE(status && *status == 0);
  return varu::testing::TempDir::read(log);
}

TEST(LaunchHooks, ShellSyntaxReachesTheProgramAsWords) {
  varu::testing::TempDir dir;
  // `printf` uses its format again for each further argument, so the log has one line per word:
  // `$(rm -rf x)` arrives as three words, and the single quotes around `"q"` are taken off while
  // the double ones inside them stay.
  auto words = command::split_command_words(R"(printf '%s\n' a;b "c|d" $(rm -rf x) '"q"' >out `id`)");
  std::string log = run_hook(words, {}, dir.path(), dir / "logs" / "pre-launch.log");
  EXPECT_EQ(log, "a;b\nc|d\n$(rm\n-rf\nx)\n\"q\"\n>out\n`id`\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(LaunchHooks, EnvironmentFolderAndTruncatedLog) {
  varu::testing::TempDir dir;
  ::setenv("JAVA_TOOL_OPTIONS", "-Dkept.for.hooks=1", 1);
  std::filesystem::path log = dir / "logs" / "post-exit.log";
  dir.write("logs/post-exit.log", "an older run's output that must go\n");
  // `MY` is given twice to pin the rule for duplicates: the later entry, here 2, is the one the
  // program sees.
  std::string out = run_hook({"env"}, {{"INST_ID", "inst"}, {"MY", "1"}, {"MY", "2"}}, dir.path(), log);
  ::unsetenv("JAVA_TOOL_OPTIONS");
  EXPECT_THAT(out, HasSubstr("JAVA_TOOL_OPTIONS=-Dkept.for.hooks=1\n"));
  EXPECT_THAT(out, HasSubstr("INST_ID=inst\n"));
  EXPECT_THAT(out, HasSubstr("MY=2\n"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("MY=1\n")));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("older run")));
  EXPECT_EQ(run_hook({"pwd"}, {}, dir / "logs", log), (dir / "logs").string() + "\n");
}

TEST(LaunchHooks, LogThatCantBeOpened) {
  varu::testing::TempDir dir;
  dir.write("file", "x");
  // `file` is a regular file, so it can't serve as the log folder; the error names that folder and
  // not the log path under it.
  auto spec = hooks::hook_command({"true"}, {}, dir.path(), dir / "file" / "pre-launch.log");
  ASSERT_FALSE(spec);
  ASSERT_TRUE(spec.error().is<core::IoError>());
  EXPECT_EQ(spec.error().get<core::IoError>()->path, dir / "file");
}

TEST(LaunchHooks, PostExitRunsInTheBackground) {
  varu::testing::TempDir dir;
  std::filesystem::path log = dir / "logs" / "post-exit.log";
  // The hook can only finish once the call has returned: it waits for a
  // file that the test writes after the call.
  const std::string go = (dir / "go").string();
  PostExitHook hook{
      {"sh", "-c", "while [ ! -e '" + go + "' ]; do sleep 0.01; done; echo finished"}, {}, dir.path(), log};
  hooks::run_post_exit(hook);
  dir.write("go", "");
  EXPECT_TRUE(varu::testing::eventually([&] { return varu::testing::TempDir::read(log) == "finished\n"; }));
  EXPECT_EQ(varu::testing::TempDir::read(log), "finished\n");
  // A program that doesn't exist is only logged.
  hooks::run_post_exit(PostExitHook{{"varu-no-such-program-xyz"}, {}, dir.path(), log});
}

TEST(LaunchHooks, WrapAndPostExitHook) {
  command::GameCommand cmd{"/java/bin/java", {"-Xmx1G", "Main"}, "/game"};
  EXPECT_EQ(wrap_command(cmd, {}), cmd);
  // The order matters: gamemoderun starts mangohud, which takes `--dlsym` for itself and starts
  // Java with the old arguments.
  command::GameCommand wrapped = wrap_command(cmd, {"gamemoderun", "mangohud", "--dlsym"});
  EXPECT_EQ(wrapped.program, "gamemoderun");
  EXPECT_THAT(wrapped.args, ElementsAre("mangohud", "--dlsym", "/java/bin/java", "-Xmx1G", "Main"));
  EXPECT_EQ(wrapped.work_dir, "/game");

  LaunchEnvironment env;
  EXPECT_FALSE(post_exit_hook(env, "/x/post-exit.log"));
  env.post_exit = {"notify", "done"};
  env.variables = {{"INST_ID", "a"}};
  env.hook_work_dir = "/game";
  auto hook = post_exit_hook(env, "/x/post-exit.log");
  ASSERT_TRUE(hook);
  EXPECT_EQ(hook->words, env.post_exit);
  EXPECT_EQ(hook->variables, env.variables);
  EXPECT_EQ(hook->work_dir, "/game");
  EXPECT_EQ(hook->log_path, "/x/post-exit.log");
}

}  // namespace
}  // namespace varu::game::launch
