/*
 * Checks the Boost command against a real instance in a temporary folder. The fixture creates the
 * instance and keeps its id; a test writes a report where the command looks for it, and calls
 * through the same command table the app uses.
 */
#include "app/commands/game/boost_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "app/commands/command_table.h"
#include "app/commands/command_test_support.h"
#include "game/boost/status.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

class BoostStatusCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    game = game::Game::create(game::GameOptions{.paths = core::Paths{dir.path()}});
    app.state().manage(game);
    game::InstanceConfig config;
    config.name = "Boosted";
    config.game_version = "26.1";
    // The id comes from the result, not from the requested "boosted", so the tests follow whatever
    // id was given.
    auto made = game::create(*game, "boosted", config);
    ASSERT_TRUE(made);
    id = *made;
  }

  CommandOutput call(const std::string& instance) {
    EXPECT_NE(command_table().find("instance_boost_status"), nullptr);
    return testing::call_command(app, command_table(), "instance_boost_status", {{"instanceId", instance}});
  }

  void write_report(std::string_view text) {
    const auto path = game::boost::status_path(game::instance_game_dir(game->paths(), id));
    // An output stream doesn't create missing folders. The stream is a temporary, so the file is
    // closed before the next call reads it.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // Declared first and so destroyed last, after the app and the game that use the folder.
  varu::testing::TempDir dir;
  desktop::App app{desktop::AppConfig{}, nullptr};
  std::shared_ptr<game::Game> game;
  std::string id;
};

TEST_F(BoostStatusCommand, AnswersTheReportOrNull) {
  auto none = call(id);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "null");

  // Unknown fields and null ones are dropped, while absent top-level fields come back as empty
  // values, such as `look` and `claims`.
  write_report(R"({"patches": [{"id": "fonts.prepare", "feature": "fonts", "state": "skipped",
                   "reason": "another patch of fonts doesn't apply", "mod": null, "extra": 1}],
                   "mc": "26.1", "odd": true})");
  auto report = call(id);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report,
            R"({"version":"","mc":"26.1","look":"","claims":[],"patches":[{"id":"fonts.prepare","feature":"fonts",)"
            R"("state":"skipped","reason":"another patch of fonts doesn't apply"}]})");

  // A patch without its `state` makes the whole report unreadable, which answers null and not an
  // error.
  write_report(R"({"patches": [{"id": "fonts.prepare", "feature": "fonts"}]})");
  auto broken = call(id);
  ASSERT_TRUE(broken);
  EXPECT_EQ(*broken, "null");
}

TEST_F(BoostStatusCommand, MissingInstanceFails) {
  auto out = call("gone");
  ASSERT_FALSE(out);
  auto* error = std::get_if<core::CommandError>(&out.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, "instance_not_found");
}

}  // namespace
}  // namespace varu::app
