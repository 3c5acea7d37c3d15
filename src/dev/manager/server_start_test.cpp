#include "dev/manager/server_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "base/unique_fd.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/manager/server_status.h"
#include "dev/process/console_processor.h"
#include "dev/process/process_table.h"
#include "dev/process/run_file.h"
#include "dev/process/spawn.h"
#include "dev/process/stop.h"
#include "dev/records/running_set.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/fake_java.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ServerStart, TheWrapperScriptIsExact) {
  EXPECT_EQ(kExitWrapperScript.size(), 91u);
  WrappedStart s{.exit_file = "/r/exit", .program = "/j/java", .args = {"-jar", "x.jar"}};
  EXPECT_EQ(wrapper_argv(s), (std::vector<std::string>{"/bin/sh", "-c", std::string(kExitWrapperScript), "/r/exit",
                                                       "/j/java", "-jar", "x.jar"}));
  auto env = merged_environment({{"PATH", "/x"}, {"VARU_T", "1"}, {"VARU_T", "2"}});
  EXPECT_EQ(std::count(env.begin(), env.end(), "PATH=/x"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "VARU_T=2"), 1);
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("PATH="); }), 1);
}

// A child given a folder's descriptor runs in that folder, though another
// folder has taken its path since it was opened; without one it enters the
// path, and a folder it can't enter fails the start with its error.
TEST(ServerStart, TheChildEntersTheHeldFolderByItsDescriptor) {
  TempDir dir;
  dir.write("server/which", "held");
  const base::UniqueFd held(::open((dir / "server").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  fs::rename(dir / "server", dir / "moved");
  dir.write("server/which", "put in its place");
  const auto run = [&](int folder_fd) {
    const fs::path out = dir / "out";
    const base::UniqueFd file(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const auto pid = start_detached({.program = "/bin/sh",
                                     .argv = {"sh", "-c", "cat which"},
                                     .env = {},
                                     .work_dir = dir / "server",
                                     .work_dir_fd = folder_fd,
                                     .stdin_fd = 0,
                                     .stdout_fd = file.get(),
                                     .stderr_fd = 2});
    if (!pid) return fmt::format("errno {}", pid.error());
    int status = 0;
    ::waitpid(*pid, &status, 0);
    return TempDir::read(out);
  };
  EXPECT_EQ(run(held.get()), "held");
  EXPECT_EQ(run(-1), "put in its place");
  const base::UniqueFd file(::open((dir / "server" / "which").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(run(file.get()), fmt::format("errno {}", ENOTDIR));
}

TEST(ServerStart, ReadyAfterTheDoneLineWithRunFilesInPlace) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench b;
  // The leftovers of an earlier run: old console files, an exit file and a
  // stdin that is a plain file.
  put_file(b.entry->record_folder / "console.out", "old out\n");
  put_file(b.entry->record_folder / "console.out.prev", "older\n");
  put_file(b.entry->record_folder / "exit", "3\n");
  put_file(b.entry->record_folder / "stdin", "not a fifo");
  // Many descriptors open in the host, none close-on-exec.
  std::vector<base::UniqueFd> open_files;
  for (int i = 0; i < 200; ++i) {
    open_files.emplace_back(::open((b.home / ("f" + std::to_string(i))).c_str(), O_CREAT | O_RDWR, 0600));
  }

  const auto begin = std::chrono::steady_clock::now();
  auto info = b.start(b.plan({{"FAKE_SERVER_READY_MS", "1500"}}), 30s);
  open_files.clear();
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 1500ms);
  EXPECT_EQ(info->state, ServerState::Running);
  EXPECT_TRUE(info->attached);
  ASSERT_TRUE(info->startup_ms);
  EXPECT_GE(*info->startup_ms, 1500u);

  const fs::path rf = b.entry->record_folder;
  EXPECT_EQ(TempDir::read(rf / "console.out.prev"), "old out\n");
  EXPECT_FALSE(fs::exists(rf / "exit"));
  struct stat st {};
  ASSERT_EQ(::stat((rf / "stdin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto run = b.entry->run();
  ASSERT_TRUE(run);
  // The file gains the startup time just after the status changed.
  std::optional<RunFile> file;
  for (int i = 0; i < 100 && !(file && file->startup_ms); ++i) {
    std::this_thread::sleep_for(20ms);
    file = read_run_file(rf);
  }
  ASSERT_TRUE(file);
  EXPECT_EQ(file->pid, run->pid);
  EXPECT_EQ(file->owner_pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(file->detached);
  EXPECT_EQ(file->startup_ms, run->startup_ms());
  EXPECT_EQ(file->process, "java");
  EXPECT_EQ(file->kind, ServerKind::Paper);

  // The shell leads its session and group; Java is its child.
  auto shell = process_start_time(run->pid);
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->session, run->pid);
  EXPECT_EQ(shell->pgrp, run->pid);
  const auto java = newest_child_pid(run->pid, "java");
  EXPECT_NE(java, run->pid);
  // Neither holds one of the host's files.
  for (std::uint32_t pid : {run->pid, java}) {
    for (const auto& fd : fs::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
      std::error_code ec;
      const auto target = fs::read_symlink(fd.path(), ec).string();
      EXPECT_EQ(target.find(b.home.path().string() + "/f"), std::string::npos) << pid << " holds " << target;
    }
  }

  // Events: starting with the shell's id and run 1, then running with its time.
  auto states = b.events.states();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], (ServerStateEvent{.server_id = "paper", .state = "starting", .pid = run->pid, .run = 1}));
  EXPECT_EQ(states[1].state, "running");
  EXPECT_EQ(states[1].startup_ms, run->startup_ms());
  EXPECT_TRUE(read_running_set(b.home / "dev").servers == std::vector<std::string>{"paper"});

  // A stop asks, and the end is recorded as stopped with code 0.
  // A stop that didn't end it within the wait leaves the run unended.
  // The run turns stopping at once, and says so.
  await_server_exit(*run, "stop", varu::testing::timeouts::process(), run_event_sink(*b.manager));
  EXPECT_EQ(run->status(), (RunStatus{RunEnded{.exit_code = 0, .crashed = false}}));
  EXPECT_FALSE(run->killed.load());
  ASSERT_TRUE(b.events.wait(is_servers_changed_after_end));
  states = b.events.states();
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(states[2].state, "stopping");
  EXPECT_EQ(states[2].run, 1u);
  EXPECT_TRUE(states[2].pid.has_value());
  EXPECT_EQ(states.back().state, "stopped");
  EXPECT_FALSE(fs::exists(rf / "run.json"));
  EXPECT_FALSE(run->input().write_line("list"));
  EXPECT_EQ(await_server_exit(*run, "stop", 1s), 0u);
  auto summary = run_summary(*run);
  EXPECT_EQ(summary.end, "stopped");
  EXPECT_EQ(summary.exit_code, 0);
  ASSERT_TRUE(summary.end_seq);
  EXPECT_GT(*summary.end_seq, summary.start_seq);

  // The second start keeps the first console as the previous one.
  const std::string first_out = TempDir::read(rf / "console.out");
  auto again = b.start(b.plan(), 30s);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(TempDir::read(rf / "console.out.prev"), first_out);
  EXPECT_EQ(b.entry->run()->run_number, 2u);
}

TEST(ServerStart, AnEarlyExitFailsWithTheLastLines) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench b;
  std::string plugins;
  for (int i = 0; i < 20; ++i) plugins += "P" + std::to_string(i) + ",";
  auto info = b.start(b.plan({{"FAKE_SERVER_READY_MS", "60000"}, {"FAKE_SERVER_EXIT", "1:1500"},
                              {"FAKE_SERVER_PLUGINS", plugins}}),
                      30s);
  ASSERT_FALSE(info);
  EXPECT_EQ(area_code(info.error()), "dev_server_crashed");
  const std::string detail = area_detail(info.error());
  ASSERT_TRUE(detail.starts_with("exit code 1; last lines:\n")) << detail;
  const std::string lines = detail.substr(std::string("exit code 1; last lines:\n").size());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 14) << lines;
  EXPECT_TRUE(lines.ends_with("Exiting with code 1")) << lines;
  auto run = b.entry->run();
  EXPECT_EQ(run->status(), (RunStatus{RunEnded{.exit_code = 1, .crashed = true}}));
  ASSERT_TRUE(b.events.wait(is_servers_changed_after_end));
  auto states = b.events.states();
  EXPECT_EQ(states.back(), (ServerStateEvent{.server_id = "paper", .state = "crashed", .exit_code = 1, .run = 1}));
}

TEST(ServerStart, KilledProcessesAndAMissingJava) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench b;
  // Only Java killed: the shell records 128 + 9.
  auto info = b.start(b.plan({{"FAKE_SERVER_READY_MS", "60000"}}), std::nullopt);
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->state, ServerState::Starting);
  auto run = b.entry->run();
  EXPECT_FALSE(read_run_file(b.entry->record_folder)->startup_ms);
  std::uint32_t java = run->pid;
  for (int i = 0; i < 200 && java == run->pid; ++i) {
    std::this_thread::sleep_for(20ms);
    java = newest_child_pid(run->pid, "java");
  }
  ASSERT_NE(java, run->pid);
  ::kill(static_cast<pid_t>(java), SIGKILL);
  ASSERT_TRUE(wait_run_ended(*run, 20s));
  EXPECT_EQ(run->status(), (RunStatus{RunEnded{.exit_code = 137, .crashed = true}}));
  ASSERT_TRUE(b.events.wait(is_servers_changed_after_end));

  // The whole group killed: no exit file, no code.
  info = b.start(b.plan({{"FAKE_SERVER_READY_MS", "60000"}}), std::nullopt);
  ASSERT_TRUE(info);
  run = b.entry->run();
  std::this_thread::sleep_for(300ms);
  ::kill(-static_cast<pid_t>(run->pid), SIGKILL);
  ASSERT_TRUE(wait_run_ended(*run, 20s));
  EXPECT_EQ(run->status(), (RunStatus{RunEnded{.exit_code = std::nullopt, .crashed = true}}));
  EXPECT_FALSE(fs::exists(b.entry->record_folder / "exit"));

  // A Java that doesn't exist: the start itself works; the run ends with 127.
  LaunchPlan missing = b.plan();
  missing.program = b.home / "no-such-java";
  auto crashed = b.start(missing, 30s);
  ASSERT_FALSE(crashed);
  EXPECT_TRUE(area_detail(crashed.error()).starts_with("exit code 127;")) << area_detail(crashed.error());
  EXPECT_NE(TempDir::read(b.entry->record_folder / "console.err").find("no-such-java"), std::string::npos);

  // A folder the process can't run in: the start fails, nothing runs.
  LaunchPlan nowhere = b.plan();
  nowhere.work_dir = b.home / "missing-folder";
  auto failed = b.start(nowhere, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(area_code(failed.error()), "dev_start_failed");
  EXPECT_NE(area_detail(failed.error()).find(b.plan().program.string() + ": "), std::string::npos);
}

// A started server told to ignore the stop command and SIGTERM.
class ServerIgnoringStop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_jdk()) GTEST_SKIP() << "no JDK";
    auto info = b.start(b.plan(), 30s);
    ASSERT_TRUE(info) << info.error().to_string();
    run = b.entry->run();
    ASSERT_TRUE(run->input().write_line("ignore-stop"));
    ASSERT_TRUE(b.events.wait(is_log_line_with("Stop requests will be ignored")));
  }

  Bench b;
  std::shared_ptr<AttachedRun> run;
};

TEST_F(ServerIgnoringStop, IsKilledAfterStopAndTerm) {
  const auto took = await_server_exit(*run, "stop", 1s);
  // The first limit, 10 s after SIGTERM, then SIGKILL: without the kill the
  // run would still be stopping when the last wait gives up.
  EXPECT_GE(took, 11000u);
  EXPECT_EQ(run_state_name(run->status()), "stopped");
  EXPECT_TRUE(run->killed.load());
  ASSERT_TRUE(b.events.wait(is_servers_changed_after_end));
}

TEST_F(ServerIgnoringStop, AForcedStopKillsAtOnceWhileAStopWaits) {
  // A stop whose first wait is far longer than the test may take.
  std::uint64_t took = 0;
  std::thread stop([&] { took = await_server_exit(*run, "stop", 3600s, run_event_sink(*b.manager)); });
  ASSERT_TRUE(b.events.wait([](const DevEvent& e) {
    const auto* s = std::get_if<ServerStateEvent>(&e);
    return s && s->state == "stopping";
  }));
  EXPECT_TRUE(force_run_exit(*run));
  stop.join();
  EXPECT_LT(took, 3600'000u);
  EXPECT_TRUE(run->killed.load());
  EXPECT_EQ(run_state_name(run->status()), "stopped");  // asked for: no crash
  EXPECT_TRUE(force_run_exit(*run));                     // an ended run: nothing to do
}

}  // namespace
}  // namespace varu::dev
