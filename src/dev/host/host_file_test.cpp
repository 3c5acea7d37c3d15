/*
 * Checks the host record's text form, its reader and the file on disk. One sample record goes out
 * as text and comes back for comparison, a table of small JSON texts probes what the reader
 * accepts, and the last test looks at the written file's mode and final byte.
 */
#include "dev/host/host_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/util/fs.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

HostInfo sample() {
  return HostInfo{.url = "http://127.0.0.1:40123",
                  .token = std::string(64, 'a'),
                  .pid = 4242,
                  .protocol = 1,
                  .version = "0.3.0",
                  .started_at = "2026-12-27T16:00:00Z",
                  .exe = "/opt/varu/varu-launcher"};
}

TEST(HostFile, WritesTheKeysInOrderAndReadsThemBack) {
  auto text = host_file_text(sample());
  ASSERT_TRUE(text);
  // Comparing the whole text fixes key order, indentation and the missing final line feed at once.
  EXPECT_EQ(*text, "{\n  \"url\": \"http://127.0.0.1:40123\",\n  \"token\": \"" + std::string(64, 'a') +
                       "\",\n  \"pid\": 4242,\n  \"protocol\": 1,\n  \"version\": \"0.3.0\",\n"
                       "  \"startedAt\": \"2026-12-27T16:00:00Z\",\n  \"exe\": \"/opt/varu/varu-launcher\"\n}");
  auto back = parse_host_info(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, sample());
}

TEST(HostFile, AnEmptyTokenIsLeftOutAndReadsBackEmpty) {
  HostInfo h = sample();
  h.token.clear();
  auto text = host_file_text(h);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("token"), std::string::npos);
  auto back = parse_host_info(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, h);
}

TEST(HostFile, ReadingRefusesWhatTheRecordDoesNotAllow) {
  // The keys shared by the object cases, so that only what precedes them decides the result. "t"
  // as `startedAt` shows that the reader takes any string there.
  const std::string rest = R"("protocol":1,"version":"0.3.0","startedAt":"t","exe":"")";
  // 4294967296 is one above the largest 32-bit value and -1 is below zero, so both are numbers out
  // of range, while "1" in quotes has the wrong type. "Token" isn't `token`, so its 5 is skipped
  // without a type check.
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {R"({"url":"u",)" + rest + "}", "missing field `pid`"},
      {R"({"pid":1,)" + rest + "}", "missing field `url`"},
      {R"({"url":"u","pid":1,"pid":2,)" + rest + "}", "duplicate field `pid`"},
      {R"({"url":"u","pid":-1,)" + rest + "}", "invalid value"},
      {R"({"url":"u","pid":4294967296,)" + rest + "}", "invalid value"},
      {R"({"url":"u","pid":"1",)" + rest + "}", "invalid type"},
      {R"({"url":7,"pid":1,)" + rest + "}", "invalid type"},
      {R"(["u","t",1,1,"v","s","e"])", "invalid type"},
      {R"({"url":"u","pid":1,"future":{"a":[]},)" + rest + "}", ""},
      {R"({"url":"u","pid":1,"Token":5,)" + rest + "}", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_host_info(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text;
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << c.text << " -> " << r.error().to_string();
    EXPECT_NE(r.error().to_string().find("host.json"), std::string::npos);
  }
}

TEST(HostFile, TheFileIsPrivateAndEndsWithoutALineFeed) {
  testing::TempDir dir;
  ASSERT_TRUE(write_host_file(dir.path(), sample()));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "host.json").c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode holds beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto bytes = core::read_whole_file(dir.path() / "host.json");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->back(), '}');
}

}  // namespace
}  // namespace varu::dev
