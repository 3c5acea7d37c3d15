/*
 * Tests the exact text of run.json, what decoding tolerates and refuses, updates from two threads,
 * and liveness against a real child process. started() supplies a filled record that leaves
 * startup_ms and stop_requested at their defaults, so a test can check for the absent key or set
 * the two itself. The liveness test needs /bin/sleep and takes its child through running, killed
 * and reaped in that order.
 */
#include "dev/process/run_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/json/sample_file_test_support.h"
#include "core/util/spawn.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;

RunFile started() {
  return RunFile{.pid = 4242, .owner_pid = 77, .started_at = "2026-01-02T03:04:05Z", .start_time = 123456,
                 .detached = true, .kind = ServerKind::Fabric, .ready = "Done \\(", .process = "java"};
}

TEST(RunFileRecord, WritesCompactAndReadsBack) {
  EXPECT_EQ(encode_run_file(started()),
            R"({"pid":4242,"ownerPid":77,"startedAt":"2026-01-02T03:04:05Z","startTime":123456,"detached":true,)"
            R"("kind":"fabric","ready":"Done \\(","process":"java","stopRequested":false})");
  TempDir dir;
  write_run_file(dir.path(), started());
  EXPECT_EQ(read_run_file(dir.path()), started());
  // started() has no startup_ms, so the key must be missing altogether, not written as null.
  EXPECT_EQ(TempDir::read(dir / "run.json").find("startupMs"), std::string::npos);
}

TEST(RunFileRecord, LenientWhereItMayBeAndNoneOtherwise) {
  // Keys out of order, an unknown key and null for the optional values must not refuse the record.
  // `detached` isn't in the text at all and keeps its default.
  auto odd = decode_run_file(
      R"( {"stopRequested": true, "x": {"y": 1}, "startedAt": "t", "ownerPid": 1, "pid": 2, "startTime": null,
          "startupMs": null, "kind": null, "ready": null, "process": null} )");
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, (RunFile{.pid = 2, .owner_pid = 1, .started_at = "t", .stop_requested = true}));
  EXPECT_FALSE(odd->detached);
  // The nulls and the unknown key don't come back, but both flags are written even when false.
  EXPECT_EQ(encode_run_file(*odd), R"({"pid":2,"ownerPid":1,"startedAt":"t","detached":false,"stopRequested":true})");

  // In turn: each required key missing, `pid` repeated, `pid` below zero, `pid` one above the
  // 32-bit maximum of 4294967295, a kind that isn't known, text after the object, an unclosed
  // object, an array in place of an object, and no text.
  for (const char* bad : {
           R"({"ownerPid": 1, "startedAt": "t"})",
           R"({"pid": 2, "startedAt": "t"})",
           R"({"pid": 2, "ownerPid": 1})",
           R"({"pid": 2, "pid": 3, "ownerPid": 1, "startedAt": "t"})",
           R"({"pid": -1, "ownerPid": 1, "startedAt": "t"})",
           R"({"pid": 4294967296, "ownerPid": 1, "startedAt": "t"})",
           R"({"pid": 2, "ownerPid": 1, "startedAt": "t", "kind": "Paper"})",
           R"({"pid": 2, "ownerPid": 1, "startedAt": "t"} x)",
           R"({"pid": 2, "ownerPid": 1, "startedAt": "t")",
           R"([2, 1, "t"])",
           "",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decode_run_file(bad));
  }
  TempDir empty;
  EXPECT_FALSE(read_run_file(empty.path()));
}

TEST(RunFileRecord, ConcurrentUpdatesKeepBothChanges) {
  TempDir dir;
  RunFile r = started();
  write_run_file(dir.path(), r);
  base::Mutex lock;
  for (int round = 0; round < 20; ++round) {
    // Puts back the record without either change. Otherwise values kept from the round before
    // would hide a lost update.
    write_run_file(dir.path(), r);
    std::thread ready([&] { update_run_file(lock, dir.path(), [](RunFile& f) { f.startup_ms = 5000; }); });
    std::thread stop([&] { update_run_file(lock, dir.path(), [](RunFile& f) { f.stop_requested = true; }); });
    ready.join();
    stop.join();
    auto both = read_run_file(dir.path());
    ASSERT_TRUE(both);
    EXPECT_EQ(both->startup_ms, 5000u);
    EXPECT_TRUE(both->stop_requested);
  }
  TempDir none;
  // With no file to read, the update stops before calling the change or writing, so it must not
  // create run.json either.
  EXPECT_FALSE(update_run_file(lock, none.path(), [](RunFile& f) { f.stop_requested = true; }));
  EXPECT_FALSE(std::filesystem::exists(none / "run.json"));
}

TEST(RunFileLiveness, StartTimeTellsARecycledId) {
  auto child = core::spawn_process({.argv = {"/bin/sleep", "30"}});
  ASSERT_TRUE(child);
  const auto pid = static_cast<std::uint32_t>(*child);
  std::optional<std::uint64_t> start;
  // Asks up to 100 times without a pause and stops at the first answer; the assertion below fails
  // if none came.
  for (int i = 0; i < 100 && !start; ++i) start = live_start_time(pid);
  ASSERT_TRUE(start);
  RunFile run{.pid = pid, .owner_pid = 1, .started_at = "t", .start_time = start};
  EXPECT_TRUE(run_is_live(run));
  run.start_time = *start + 1;  // the id now belongs to another process
  EXPECT_FALSE(run_is_live(run));
  // From here only the id is checked, so the later checks turn false because the process has
  // ended, not because of the altered start time.
  run.start_time.reset();
  EXPECT_TRUE(run_is_live(run));
  ::kill(*child, SIGKILL);
  // Not reaped yet: a zombie is not live. The loop waits out the kill reaching the child.
  for (int i = 0; i < 200 && run_is_live(run); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(run_is_live(run));
  int status = 0;
  ::waitpid(*child, &status, 0);
  // waitpid has removed the zombie, so this covers an id with no entry, where the check before it
  // covered one that still had an entry.
  EXPECT_FALSE(run_is_live(run));
  EXPECT_FALSE(live_start_time(pid));
}

// run.json files as the writer wrote them when they were committed read back
// to the record and write back byte for byte: every optional key present
// (and both flags set), and every one left out.
TEST(RunFileRecord, CommittedFilesReadAndWriteBackUnchanged) {
  RunFile full = started();
  // Sets the two values started() leaves at their defaults, so the full sample holds all ten keys.
  full.startup_ms = 5123;
  full.stop_requested = true;
  const RunFile bare{.pid = 2, .owner_pid = 1, .started_at = "2026-01-02T03:04:05Z"};
  const std::pair<const char*, RunFile> cases[] = {
      {"src/dev/process/testdata/run_full.json", full},
      {"src/dev/process/testdata/run_bare.json", bare},
  };
  for (const auto& [file, record] : cases) {
    const std::string sample = core::json::testing::committed_sample(file, encode_run_file(record));
    // Each direction is compared with the sample by itself, since a key renamed in the shared rows
    // would still survive a plain round trip.
    EXPECT_EQ(decode_run_file(sample), record) << file;
    EXPECT_EQ(encode_run_file(record), sample) << file;
  }
}

}  // namespace
}  // namespace varu::dev
