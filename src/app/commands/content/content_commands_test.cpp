/*
 * Checks the overlap list as served when the fixture supplies no content manifest.
 */
#include "app/commands/content/content_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/dispatch_test_support.h"

namespace varu::app {
namespace {

class ContentCommandsTest : public testing::CommandFixture {};

TEST_F(ContentCommandsTest, BoostOverlapsWithoutAManifest) {
  auto r = call("content_boost_overlaps");
  ASSERT_TRUE(r.ok) << r.text;
  // Parsed as ordered_json because the first entry is compared as dumped text; plain
  // nlohmann::json would sort its keys.
  const auto list = nlohmann::ordered_json::parse(r.text);
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list[0].dump(),
            R"({"projectId":"ZP7xHXtw","slug":"rrls","title":"Remove Reloading Screen","features":["loading-screen"]})");
  EXPECT_EQ(list[11]["slug"], "packforge");
}

}  // namespace
}  // namespace varu::app
