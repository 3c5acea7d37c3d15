/*
 * Checks the text and the record of `app.json` against each other in both directions, then what
 * the reader refuses. One sample record, with and without its token, goes through the writer and
 * the reader; hand-written texts cover null, missing, repeated and out-of-range values.
 */
#include "app/control/control_info.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/json/sample_file_test_support.h"

namespace varu::app {
namespace {

// Every field differs from its default, so one that the reader dropped would show in the
// comparison.
ControlInfo sample() {
  return ControlInfo{.url = "http://127.0.0.1:41235",
                     .token = std::string(64, 'b'),
                     .pid = 4243,
                     .version = "0.3.0",
                     .started_at = "2026-01-02T03:04:05.678Z"};
}

// app.json files as the writer wrote them when they were committed read back
// to the record and write back byte for byte.
TEST(ControlInfoFile, CommittedFilesReadAndWriteBackUnchanged) {
  ControlInfo bare = sample();
  // The writer leaves an empty token out, so this record shows that a missing key reads back as an
  // empty token.
  bare.token.clear();
  const std::pair<const char*, ControlInfo> cases[] = {
      {"src/app/control/testdata/app_full.json", sample()},
      {"src/app/control/testdata/app_bare.json", bare},
  };
  for (const auto& [file, record] : cases) {
    const std::string text = core::json::testing::committed_sample(file, control_info_text(record));
    auto back = read_control_info(text);
    // A failed read holds no record, so the test must stop here before `*back` is used.
    ASSERT_TRUE(back) << file << ": " << back.error().to_string();
    EXPECT_EQ(*back, record) << file;
    EXPECT_EQ(control_info_text(*back), text) << file;
  }
}

// A null token reads as none; the other keys must be given once.
TEST(ControlInfoFile, ReaderRules) {
  auto null_token = read_control_info(R"({"url":"u","token":null,"pid":1,"version":"v","startedAt":"s"})");
  ASSERT_TRUE(null_token) << null_token.error().to_string();
  EXPECT_EQ(null_token->token, "");
  struct Case {
    const char* text;
    const char* error;
  };
  // Each text breaks one rule. The -1 must be refused and not wrap round to 4294967295.
  const Case cases[] = {
      {R"({"url":"u","pid":1,"version":"v"})", "missing field `startedAt`"},
      {R"({"url":"u","pid":1,"pid":2,"version":"v","startedAt":"s"})", "duplicate field `pid`"},
      {R"({"url":"u","pid":-1,"version":"v","startedAt":"s"})", "integer `-1`, expected u32"},
      {R"(["u"])", "invalid type: sequence, expected struct ControlInfo"},
  };
  for (const Case& c : cases) {
    auto r = read_control_info(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
  }
}

}  // namespace
}  // namespace varu::app
