/*
 * Checks the crash record from its plain parts up to whole processes that panic. The entry text,
 * the append and the thread names are tested directly. Whatever installs handlers runs in a forked
 * child, because the log path and the set-up flag are set once per process and some cases end it.
 * The child leaves its results in files, the log and a marker written by the dialog, and the
 * parent reads them once the child has ended.
 */
#include "app/startup/crash_record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/async/runtime.h"
#include "core/log.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;

TEST(CrashRecord, EntryTextAndAppendNeverCreates) {
  // The entry adds one line end after the report and one after the backtrace, so neither is passed
  // in with its own.
  EXPECT_EQ(crash_entry("2026-01-02T03:04:05Z", "main", "panicked:\nboom", "  frame"),
            "2026-01-02T03:04:05Z PANIC in thread main: panicked:\nboom\n  frame\n");
  varu::testing::TempDir dir;
  EXPECT_FALSE(append_existing(dir / "launcher.log", "x"));
  EXPECT_FALSE(fs::exists(dir / "launcher.log"));
  dir.write("launcher.log", "a\n");
  EXPECT_TRUE(append_existing(dir / "launcher.log", "b\n"));
  EXPECT_EQ(varu::testing::TempDir::read(dir / "launcher.log"), "a\nb\n");
}

TEST(CrashRecord, ThreadNames) {
  EXPECT_EQ(current_thread_name(), "main");
  std::string unnamed, named;
  // On Linux a new thread inherits its creator's name, so an inherited name must not be reported
  // as the thread's own. The join comes before the result is read, which keeps the two threads
  // from racing on it.
  std::thread([&] { unnamed = current_thread_name(); }).join();
  std::thread([&] {
    pthread_setname_np(pthread_self(), "varu-io");
    named = current_thread_name();
  }).join();
  EXPECT_EQ(unnamed, "unnamed");
  EXPECT_EQ(named, "varu-io");
}

// Runs `body` in a child process and gives its wait status.
template <class F>
int in_child(F body) {
  const pid_t pid = ::fork();
  // The child leaves through `_exit`, so a body that returns gives status 0 without running the
  // parent's exit handlers or static destructors a second time.
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// A log file and a dialog that writes its text to a marker file; the child
// installs the handlers before `body`.
struct CrashFixture {
  // Members are initialised in this order and the two paths are built from `dir`, so it stays
  // first. The tests also unpack the three by position.
  varu::testing::TempDir dir;
  fs::path log = dir.write("logs/launcher.log", "");
  fs::path marker = dir / "dialog";

  template <class F>
  int run(F body, bool setup_done = false) {
    return in_child([&] {
      set_crash_log_path(log);
      if (setup_done) mark_setup_finished();
      // The dialog writes to a file because a variable set in the child would not change in the
      // parent.
      install_crash_handlers([&](const std::string& r) { std::ofstream(marker) << r; });
      body();
    });
  }
};

TEST(CrashRecord, TaskPanicIsRecordedWithoutDialog) {
  CrashFixture f;
  const auto& [dir, log, marker] = f;
  const int status = f.run([&] {
    core::async::Runtime rt(core::async::Runtime::Options{.workers = 1});
    auto h = rt.spawn([]() -> int { throw std::runtime_error("boom in a task"); });
    (void)h.join(core::async::Until::forever());
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // the process goes on
  const std::string text = varu::testing::TempDir::read(log);
  EXPECT_NE(text.find(" PANIC in thread "), std::string::npos) << text;
  EXPECT_NE(text.find(": panicked:\nboom in a task\n"), std::string::npos) << text;
  // The panic came from a worker thread, which is why no dialog is due although the set-up step
  // was never marked finished.
  EXPECT_EQ(text.find("PANIC in thread main"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(marker));
}

TEST(CrashRecord, ASecondLogPathIsRefusedWithAWarning) {
  CrashFixture f;
  const fs::path other = f.dir.write("logs/other.log", "");
  const fs::path warnings = f.dir / "warnings.log";
  const int status = in_child([&] {
    core::log::Config config;
    config.file = warnings;
    config.to_stderr = false;
    // Status 3 tells a logger that could not be configured from a body that ran to its end, which
    // gives 0.
    if (!core::log::configure(config)) ::_exit(3);
    set_crash_log_path(f.log);
    set_crash_log_path(other);
    install_crash_handlers([&](const std::string& r) { std::ofstream(f.marker) << r; });
    core::async::Runtime rt(core::async::Runtime::Options{.workers = 1});
    auto h = rt.spawn([]() -> int { throw std::runtime_error("boom after two paths"); });
    (void)h.join(core::async::Until::forever());
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The record goes to the first path; the second one is named in a warning.
  EXPECT_NE(varu::testing::TempDir::read(f.log).find("boom after two paths"), std::string::npos);
  EXPECT_EQ(varu::testing::TempDir::read(other), "");
  const std::string text = varu::testing::TempDir::read(warnings);
  EXPECT_NE(text.find("crash records already go to " + f.log.string() + ": " + other.string() + " is not taken"),
            std::string::npos)
      << text;
}

TEST(CrashRecord, MainThreadTerminateBeforeSetupShowsTheDialog) {
  CrashFixture f;
  const auto& [dir, log, marker] = f;
  const int status = f.run([&] {
    try {
      throw std::logic_error("bad state");
    } catch (...) {
      // Called inside the handler, so the exception is still the current one and its text can
      // reach the report.
      std::terminate();
    }
  });
  EXPECT_TRUE(WIFSIGNALED(status));
  const std::string text = varu::testing::TempDir::read(log);
  EXPECT_NE(text.find("PANIC in thread main: terminate called after an exception: bad state\n"), std::string::npos)
      << text;
  EXPECT_EQ(varu::testing::TempDir::read(marker), "terminate called after an exception: bad state");
}

TEST(CrashRecord, AfterSetupNoDialogAndDeletedLogStaysDeleted) {
  CrashFixture f;
  const auto& [dir, log, marker] = f;
  const int status = f.run(
      [&] {
        // This runs on the child's main thread, so the finished set-up is what keeps the dialog
        // away here.
        handle_panic("panicked:\nfirst");
        fs::remove(log);
        handle_panic("panicked:\nsecond");
      },
      true);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace varu::app
