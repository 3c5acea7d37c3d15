#include "dev/bots/bot_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/command_error.h"
#include "core/util/fs.h"
#include "dev/manager/server_entry.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

class TestStart : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = DevManager::open(dir.path() / "dev", with_workspaces({}));
    ASSERT_TRUE(opened) << opened.error().to_string();
    manager = std::move(*opened);
    ServerConfig c;
    c.id = "lobby";
    c.name = "Lobby";
    c.version = "1.21.4";
    manager->register_server(new_registry_entry("lobby", dir.path() / "dev" / "servers" / "lobby", c));
  }
  std::string outcome(const TestRunRequest& request) {
    auto r = prepare_bot_test(*manager, request, now);
    if (r) return "id " + r->id;
    return core::error_code(r.error()) + ": " + core::error_user_message(r.error());
  }

  varu::testing::TempDir dir;
  std::unique_ptr<DevManager> manager;
  // 2026-12-29 10:15:00 UTC
  std::chrono::system_clock::time_point now{std::chrono::seconds(1798539300)};
};

TEST_F(TestStart, InlineOrFileScenariosGetTheirIdAndFolder) {
  auto inline_run = prepare_bot_test(
      *manager, TestRunRequest{.scenario = J{{"name", "Lobby Load"}, {"server", "lobby"}, {"bots", 3}}}, now);
  ASSERT_TRUE(inline_run) << inline_run.error().to_string();
  EXPECT_EQ(inline_run->id, "20261229-101500-lobby-load");
  EXPECT_EQ(inline_run->dir, dir.path() / "dev" / "tests" / "20261229-101500-lobby-load");
  EXPECT_TRUE(fs::is_directory(inline_run->dir));
  EXPECT_EQ(inline_run->names, (std::vector<std::string>{"Bot1", "Bot2", "Bot3"}));
  EXPECT_EQ(inline_run->file, std::nullopt);

  const fs::path file = dir.path() / "scenarios" / "soak.json";
  ASSERT_TRUE(core::write_atomic(file, R"({"server": "elsewhere", "bots": 2})"));
  // The file wins over the name, and the overrides apply.
  auto from_file = prepare_bot_test(
      *manager, TestRunRequest{.file = " " + file.string() + " ", .name = "nothing", .bots = 4, .server = "lobby"}, now);
  ASSERT_TRUE(from_file) << from_file.error().to_string();
  EXPECT_EQ(from_file->scenario.name, "soak");
  EXPECT_EQ(from_file->scenario.bots, 4u);
  EXPECT_EQ(from_file->file, file.string());

  EXPECT_EQ(outcome(TestRunRequest{.scenario = J{{"name", "?!"}, {"server", "lobby"}}}), "id 20261229-101500-instance");
}

TEST_F(TestStart, BadRequestsStartNothing) {
  struct Case {
    const char* what;
    TestRunRequest request;
    const char* outcome;
  } cases[] = {
      {"nothing given", TestRunRequest{.name = "  "},
       "invalid_input: Give a scenario: its file, its name (varu dev test list), or the scenario itself."},
      {"a null scenario counts as none", TestRunRequest{.scenario = J(nullptr)},
       "invalid_input: Give a scenario: its file, its name (varu dev test list), or the scenario itself."},
      {"an unknown server", TestRunRequest{.scenario = J{{"server", "nowhere"}}},
       "dev_unknown_server: There's no dev server \"nowhere\": varu dev status lists them."},
      {"a name no workspace lists", TestRunRequest{.name = "smoke"}, "dev_test_unknown: There's no scenario \"smoke\"."},
      {"a string is an inline scenario", TestRunRequest{.scenario = J("smoke.json")},
       "dev_test_invalid: A scenario is a JSON object."},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.request), c.outcome) << c.what;

  auto mistakes = prepare_bot_test(
      *manager, TestRunRequest{.scenario = J{{"server", "lobby"}, {"bots", 99}, {"duration_s", 1}}}, now);
  ASSERT_FALSE(mistakes);
  EXPECT_EQ(core::error_code(mistakes.error()), "dev_test_invalid");
  const auto detail = core::error_detail(mistakes.error()).value_or("");
  EXPECT_NE(detail.find("bots"), std::string::npos) << detail;
  EXPECT_NE(detail.find("duration_s"), std::string::npos) << detail;
  EXPECT_FALSE(fs::exists(dir.path() / "dev" / "tests"));
}

}  // namespace
}  // namespace varu::dev
