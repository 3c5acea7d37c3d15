/*
 * Sends two successes and one failure through `log_if_failed` to a log file of its own, then
 * checks that the successes leave no line while the failure appears as a warning with its target,
 * its label and the error's text.
 */
#include "core/ignore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

using varu::testing::TempDir;

TEST(LogIfFailed, WarnsOnlyOfAFailureAndWithItsText) {
  TempDir dir;
  log::Config config;
  config.filter = *log::Filter::parse("trace");
  config.file = dir.path() / "test.log";
  config.to_stderr = false;
  ASSERT_TRUE(log::configure(config));
  log_if_failed(Status{}, "varu_core::test", "the first write");
  log_if_failed(Result<int>(7), "varu_core::test", "the second write");
  log_if_failed(Status(fail(CoreError::not_found("run.json"))), "varu_core::test", "the run file's write");
  log::reset();
  std::ifstream in(dir.path() / "test.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string logged = text.str();
  EXPECT_EQ(logged.find("the first write"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("the second write"), std::string::npos) << logged;
  const auto at = logged.find("WARN varu_core::test: the run file's write failed: ");
  ASSERT_NE(at, std::string::npos) << logged;
  // The search starts at the warning, so the name must come from the error's text and not from an
  // earlier line; the assertion above makes sure `at` is a real place.
  EXPECT_NE(logged.find("run.json", at), std::string::npos) << logged;
}

}  // namespace
}  // namespace varu::core
