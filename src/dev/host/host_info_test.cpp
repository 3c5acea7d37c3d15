/*
 * Tests the host record's file and the lock that goes with the host. The record tests compare
 * exact texts, read them back and feed the reader malformed input. The lock tests hold a lock
 * while a second try runs on a worker thread, and drive that try's waiting with a manual clock, so
 * the outcome doesn't depend on real delays.
 */
#include "dev/host/host_info.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <chrono>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/json/sample_file_test_support.h"
#include "core/json/writer.h"
#include "dev/host/host_lock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

HostInfo sample() {
  return HostInfo{.url = "http://127.0.0.1:41234",
                  .token = std::string(64, 'a'),
                  .pid = 4242,
                  .protocol = 1,
                  .version = "0.3.0",
                  .started_at = "2026-01-02T03:04:05.678Z",
                  .exe = "/opt/varu/varu-launcher"};
}

TEST(HostInfoFile, TextKeepsTheRecordOrderAndEndsAtTheBrace) {
  testing::TempDir dir;
  ASSERT_TRUE(write_host_info_file(dir.path(), sample()));
  const std::string text = testing::TempDir::read(dir / "host.json");
  EXPECT_EQ(text,
            "{\n  \"url\": \"http://127.0.0.1:41234\",\n  \"token\": \"" + std::string(64, 'a') +
                "\",\n  \"pid\": 4242,\n  \"protocol\": 1,\n  \"version\": \"0.3.0\",\n"
                "  \"startedAt\": \"2026-01-02T03:04:05.678Z\",\n  \"exe\": \"/opt/varu/varu-launcher\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "host.json").c_str(), &st), 0);
  // The other bits of st_mode tell the file type, so they are masked off before the comparison.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = parse_host_info(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, sample());
}

// host.json files as the writer wrote them when they were committed read
// back to the record and write back byte for byte.
TEST(HostInfoFile, CommittedFilesReadAndWriteBackUnchanged) {
  // Both fields that may be empty are cleared, with different results: `token` loses its key,
  // while `exe` stays in the text as an empty string.
  HostInfo bare = sample();
  bare.token.clear();
  bare.exe.clear();
  const std::pair<const char*, HostInfo> cases[] = {
      {"src/dev/host/testdata/host_full.json", sample()},
      {"src/dev/host/testdata/host_bare.json", bare},
  };
  for (const auto& [file, record] : cases) {
    const std::string sample_text = core::json::testing::committed_sample(file, host_info_file_text(record).value());
    auto back = parse_host_info(sample_text);
    ASSERT_TRUE(back) << file << ": " << back.error().to_string();
    EXPECT_EQ(*back, record) << file;
    EXPECT_EQ(host_info_file_text(*back).value(), sample_text) << file;
  }
}

TEST(HostInfoFile, EmptyTokenLeavesItsKeyOutAndReadsBackEmpty) {
  HostInfo info = sample();
  info.token.clear();
  const std::string text = host_info_file_text(info).value();
  EXPECT_EQ(text.find("token"), std::string::npos);
  // Checked on the JSON object too, since callers can use write_host_info without going through
  // the text.
  EXPECT_FALSE(write_host_info(info).contains("token"));
  auto back = parse_host_info(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->token, "");
  // The answer lists its keys in byte order.
  auto answer = write_host_info(sample());
  // write_host_info keeps insertion order, starting with `url`, so the keys have to be sorted
  // before the dump can start with `exe`.
  core::json::sort_keys(answer);
  EXPECT_EQ(answer.dump(),
            R"({"exe":"/opt/varu/varu-launcher","pid":4242,"protocol":1,"startedAt":"2026-01-02T03:04:05.678Z",)"
            R"("token":")" +
                std::string(64, 'a') + R"(","url":"http://127.0.0.1:41234","version":"0.3.0"})");
}

TEST(HostInfoFile, AnExePathThatIsNotUtf8FailsAndWritesNothing) {
  HostInfo info = sample();
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The slash after them isn't a hex digit,
  // so it ends the second escape.
  info.exe = "/opt/varu\xff\xfe/varu-launcher";
  const auto text = host_info_file_text(info);
  ASSERT_FALSE(text);
  const auto* json = text.error().get<core::JsonError>();
  ASSERT_NE(json, nullptr) << text.error().to_string();
  EXPECT_EQ(json->context, "host.json");

  // The directory starts without a host.json, so finding none afterwards shows that the failed
  // write didn't leave even an empty file.
  testing::TempDir dir;
  EXPECT_FALSE(write_host_info_file(dir.path(), info));
  EXPECT_FALSE(std::filesystem::exists(dir / "host.json"));
}

TEST(HostInfoFile, ReadingRefusesWhatIsNoHostRecord) {
  struct Case {
    std::string text;
    std::string message;  // empty: it reads
  };
  // Keys match by exact case, so "URL" counts as an unknown key and `url` is reported missing. The
  // last case reads although its protocol is 2: the parser checks the number's range but not its
  // meaning, so comparing protocols is left to the caller.
  const std::vector<Case> cases = {
      {R"({"url":"u","protocol":1,"version":"v","startedAt":"s","exe":"e"})", "missing field `pid`"},
      {R"({"pid":1,"protocol":1,"version":"v","startedAt":"s","exe":"e"})", "missing field `url`"},
      {R"({"url":"u","pid":1,"pid":2,"protocol":1,"version":"v","startedAt":"s","exe":"e"})",
       "duplicate field `pid`"},
      {R"({"url":"u","pid":-1,"protocol":1,"version":"v","startedAt":"s","exe":"e"})", "invalid value"},
      {R"({"url":"u","pid":4294967296,"protocol":1,"version":"v","startedAt":"s","exe":"e"})", "invalid value"},
      {R"({"url":"u","pid":"1","protocol":1,"version":"v","startedAt":"s","exe":"e"})", "invalid type"},
      {R"({"URL":"u","pid":1,"protocol":1,"version":"v","startedAt":"s","exe":"e"})", "missing field `url`"},
      {R"(["u",1,1,"v","s","e"])", "invalid type"},
      {R"({"url":"u","pid":1,"protocol":2,"version":"v","startedAt":"s","exe":"e","future":[1]})", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_host_info(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.text;
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    // The code is checked besides the message, so a refusal of another kind with similar words
    // would fail.
    EXPECT_EQ(core::error_code(r.error()), "json");
    EXPECT_NE(r.error().to_string().find(c.message), std::string::npos) << c.text << ": " << r.error().to_string();
  }
}

TEST(HostLock, HeldLockMakesTheNextTryWaitThenGiveUp) {
  testing::TempDir dir;
  const auto path = dir / "host.lock";
  // The old text is longer than a pid line, so any part of it left behind would break the
  // comparison below.
  dir.write("host.lock", "99999\nleft over by an older host\n");
  auto first = acquire_host_lock(path);
  // The outer result tells whether the call worked, the inner value whether the lock was obtained.
  ASSERT_TRUE(first && *first);
  // The old text is replaced by this process's pid.
  EXPECT_EQ(testing::TempDir::read(path), std::to_string(::getpid()) + "\n");

  // The next try looks again on the runtime's clock until its patience is
  // spent: moved by the test, not waited out.
  auto clock = std::make_shared<core::async::ManualClock>();
  // The runtime gets the manual clock, so the try's pauses end only when the test moves the time.
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 1, .clock = clock}};
  // The try blocks while it waits, so it runs on another thread and leaves this one free to move
  // the clock.
  auto trying = rt.spawn_blocking([&path] { return acquire_host_lock(path, std::chrono::milliseconds(200)); });
  // The clock may move only once the try is waiting on it. Moved earlier, the 200 ms could start
  // counting from the later time and the steps below would no longer fit.
  ASSERT_TRUE(clock->await_waiting(1, varu::testing::timeouts::event()));
  // 199 of the 200 ms pass, leaving the try 1 ms of patience.
  clock->advance(std::chrono::milliseconds(199));
  // Short of its patience it is still trying; its next look is past it.
  ASSERT_TRUE(clock->await_waiting(1, varu::testing::timeouts::event()));
  // Jumping to the wake-up the try has asked for keeps the test independent of how often it looks.
  clock->advance_to(*clock->next_deadline());
  // This limit guards against a hang. The three checks that follow go inwards: the task ended in
  // time, the call had no error, and no lock was obtained.
  auto second = trying.join(core::async::Until::timeout(varu::testing::timeouts::event()));
  ASSERT_TRUE(second) << "the try outlived its patience";
  ASSERT_TRUE(*second);
  // Giving up is a success with an empty value, not an error, so callers can tell a held lock from
  // a broken one.
  EXPECT_FALSE(**second);

  first->reset();  // released: the file stays and is free again
  EXPECT_TRUE(std::filesystem::exists(path));
  // With no patience at all, the lock has to be obtained at the first look.
  auto third = acquire_host_lock(path, std::chrono::milliseconds(0));
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
}

TEST(HostLock, UnopenableFileIsAnIoErrorWithItsPath) {
  testing::TempDir dir;
  // The directory "missing" is never created, so the lock file can't be created in it either. That
  // has to come back as an error and not as an empty value, which would read as a lock held by
  // another host.
  const auto path = dir / "missing" / "host.lock";
  auto r = acquire_host_lock(path);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find(path.string()), std::string::npos) << r.error().to_string();
}

}  // namespace
}  // namespace varu::dev
