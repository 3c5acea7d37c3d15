/*
 * Tests the helpers around installer processors, from reading a manifest or a log tail to running
 * child processes and whole processor lists. Each test that touches the disk works in its own
 * temporary folder, with jars written on the spot. Child processes are `/bin/sh` scripts, and the
 * processor list tests are set up so that no Java is needed. Failures are checked by error type
 * and, where callers rely on it, by exact text.
 */
#include "game/forge/processor_files.h"

#include <cctype>
#include <chrono>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "core/util/child_process.h"
#include "core/util/hash.h"
#include "game/forge/processor_process.h"
#include "game/forge/processors.h"
#include "game/zip_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::game::forge {
namespace {

TEST(JarMainClass, ReadsTheManifest) {
  varu::testing::TempDir dir;
  // The cases cover CRLF line ends, a class name folded over two lines, and spaces around the
  // value.
  const std::pair<const char*, const char*> good[] = {
      {"Manifest-Version: 1.0\r\nMain-Class: net.minecraftforge.installertools.ConsoleTool\r\n", "net.minecraftforge.installertools.ConsoleTool"},
      {"Manifest-Version: 1.0\nMain-Class: net.minecraftforge.install\n ertools.ConsoleTool\n", "net.minecraftforge.installertools.ConsoleTool"},
      {"Main-Class:   a.B  \n", "a.B"},
  };
  for (const auto& [manifest, main] : good) {
    const auto jar = dir / "good.jar";
    game::testing::write_zip(jar, {{"META-INF/MANIFEST.MF", manifest}});
    auto r = jar_main_class(jar);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, main);
  }
  // An empty value and a key in the wrong case both count as no main class, so the match on the
  // key is case-sensitive.
  for (const char* manifest : {"Manifest-Version: 1.0\nMain-Class:\n", "main-class: a.B\n"}) {
    const auto jar = dir / "bad.jar";
    game::testing::write_zip(jar, {{"META-INF/MANIFEST.MF", manifest}});
    auto r = jar_main_class(jar);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().get<core::InvalidDataError>()->reason, "no Main-Class in its manifest");
  }
  // A readable zip without a manifest is invalid data, while a jar that doesn't exist is an I/O
  // error.
  const auto none = dir / "none.jar";
  game::testing::write_zip(none, {{"a.class", "x"}});
  EXPECT_TRUE(jar_main_class(none).error().is<core::InvalidDataError>());
  EXPECT_TRUE(jar_main_class(dir / "absent.jar").error().is<core::IoError>());
}

TEST(LogTailLines, LastLinesOfTheLastBytes) {
  varu::testing::TempDir dir;
  EXPECT_EQ(log_tail_lines(dir / "missing.log", 25), "");
  // Mixed line ends and a last line without a newline: the carriage return must not show up in the
  // result.
  const auto small = dir.write("small.log", "a\r\nb\nc");
  EXPECT_EQ(log_tail_lines(small, 25), "a\nb\nc");
  EXPECT_EQ(log_tail_lines(small, 2), "b\nc");
  std::string big;
  // The text is 48890 bytes, well over the 16384-byte window. Its last lines take 10 bytes each,
  // so the window holds about 1638 of them, and the last 25 of 5000 start at 4975.
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\n";
  const auto large = dir.write("large.log", big);
  const std::string tail = log_tail_lines(large, 25);
  EXPECT_TRUE(tail.starts_with("line 4975\n")) << tail.substr(0, 20);
  EXPECT_TRUE(tail.ends_with("line 4999"));
}

TEST(RunProcess, ExitStatusesSignalsAndCancellation) {
  varu::testing::TempDir dir;
  core::async::CancelToken token;
  auto run = [&](const char* script) {
    return run_process({.program = "/bin/sh", .args = {"-c", script}, .work_dir = dir.path()}, token);
  };
  EXPECT_EQ(core::exit_status_text(run("exit 3")->wait_status), "exit code 3");
  EXPECT_TRUE(run("exit 0")->success());
  // `$$` is the shell's own process id, so the child itself ends by the signal instead of exiting
  // with a code.
  EXPECT_EQ(core::exit_status_text(run("kill -9 $$")->wait_status), "signal: 9 (SIGKILL)");
  auto missing = run_process({.program = dir / "no-such-program"}, token);
  ASSERT_FALSE(missing);
  // `started` tells a program that couldn't be launched from one whose wait failed.
  EXPECT_FALSE(missing.error().started);

  // The cancel comes once the script runs: only its file tells, so it is
  // checked until it is there.
  std::jthread cancel([&] {
    (void)varu::testing::eventually([&] { return std::filesystem::exists(dir / "started"); },
                                    varu::testing::timeouts::process());
    // Runs even when the file never appeared, as the result of the wait is dropped; otherwise the
    // script could hold the test for 600 seconds.
    token.cancel();
  });
  const auto begin = std::chrono::steady_clock::now();
  // `exec` puts sleep in the shell's own process, so killing the child ends the sleep too. The
  // relative `started` lands in `dir` because that is the working folder.
  auto killed = run("touch started; exec sleep 600");
  ASSERT_TRUE(killed);
  // Cancellation comes back as a value with a flag, not as an error.
  EXPECT_TRUE(killed->cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, varu::testing::timeouts::process()) << "the cancel didn't end it";
}

TEST(Processors, DisplayNamesPathsAndParams) {
  // Without a `--task` argument the name is the artifact part of the coordinate.
  Processor p{"net.minecraftforge:installertools:1.3.0:fatjar"};
  EXPECT_EQ(processor_display_name(p), "installertools");
  p.args = {"--task", "MCP_DATA"};
  EXPECT_EQ(processor_display_name(p), "mcp data");
  // An empty task value is still used, whereas a `--task` with nothing after it, as below, falls
  // back to the artifact.
  p.args = {"--task", ""};
  EXPECT_EQ(processor_display_name(p), "");
  p.args = {"--x", "--task"};
  EXPECT_EQ(processor_display_name(p), "installertools");
  EXPECT_EQ(processor_display_name(Processor{"not a coordinate"}), "not a coordinate");

  EXPECT_EQ(processor_library_path("/libs", "a.b:c:1").value(), std::filesystem::path("/libs/a/b/c/1/c-1.jar"));
  EXPECT_EQ(processor_library_path("/libs", "a:b").error().get<core::InvalidDataError>()->reason,
            "bad coordinate \"a:b\"");

  // The old text parameter is replaced, and a number too large for a signed 64-bit value is
  // clamped to its maximum instead of wrapping to a negative one.
  auto e = error_with_number_param(core::CoreError::area("x", "X", {{"step", std::string("old")}}), "step",
                                   std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(e.get<core::AreaError>()->said.params,
            (core::Params{{"step", std::numeric_limits<std::int64_t>::max()}}));
  // An error that isn't an area error has no parameters to fill and keeps its kind.
  EXPECT_TRUE(error_with_number_param(core::CoreError::cancelled(), "step", 1).is_cancelled());
}

TEST(Processors, AnEmptyListAndMatchingOutputsRunNothing) {
  varu::testing::TempDir dir;
  auto task = core::create_detached_task("t");
  ProcessorRun empty{.task = task.handle, .loader = "Forge", .log_path = dir / "installer.log"};
  EXPECT_TRUE(run_forge_processors(empty));
  EXPECT_FALSE(std::filesystem::exists(dir / "installer.log"));

  // Outputs already in place with their (upper-case) digests: skipped
  // without a process, so the missing Java never matters.
  dir.write("libs/out.txt", "done");
  std::string digest = core::sha1_hex("done");
  // The cast matters because `toupper` is undefined for negative values other than EOF.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Processor p{"a:b:1"};
  p.outputs = {{"{LIBRARY_DIR}/out.txt", "'" + std::string(40, '0') + "'"}};
  ProcessorRun run{.processors = {p}, .task = task.handle, .loader = "Forge", .total = 1,
                   .data = {{"LIBRARY_DIR", (dir / "libs").string()}}, .libraries_dir = dir / "libs",
                   .java = dir / "no-java", .work_dir = dir.path(), .log_path = dir / "installer.log"};
  // A wrong digest: the run goes on to the processor, whose jar is missing.
  auto failed = run_forge_processors(run);
  ASSERT_FALSE(failed);
  // The detail is the path made from "a:b:1".
  EXPECT_EQ(failed.error().get<core::AreaError>()->detail, (dir / "libs/a/b/1/b-1.jar").string());
  // Only the digest changes, so success here comes from the outputs check alone: the jar and Java
  // are still missing.
  run.processors[0].outputs.begin()->second = "'" + digest + "'";
  EXPECT_TRUE(run_forge_processors(run));
  // Holds for both runs: the one that failed on the missing jar left no log either.
  EXPECT_FALSE(std::filesystem::exists(dir / "installer.log"));
}

}  // namespace
}  // namespace varu::game::forge
