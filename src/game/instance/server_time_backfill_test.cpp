/*
 * Runs the backfill three times on one game with three instances that hold the same log, one of
 * them marked as running at first, and checks the record after each run.
 */
#include "game/instance/server_time_backfill.h"

#include <gtest/gtest.h>

#include "game/instance/instance_config.h"
#include "game/state/game.h"
#include "tests/support/gzip.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

const auto& write_gz = varu::testing::write_gzip_file;

TEST(ServerTimeBackfill, EachSessionOnceAndRunningInstancesLater) {
  varu::testing::TempDir dir;
  const core::Paths paths{dir.path()};
  auto game = Game::create(GameOptions{.paths = paths});
  // One session from 10:00:00 to 10:30:00, which is the 1800 seconds expected below.
  const std::string log =
      "[10:00:00] [Render thread/INFO]: Connecting to play.example.net, 25565\n"
      "[10:30:00] [Render thread/INFO]: Client disconnected with reason: bye\n";
  for (const std::string id : {"a", "copy-of-a", "busy"}) {
    ASSERT_TRUE(write_config_blocking(paths, id, new_instance_config(id, "1.20.1")));
    write_gz(instance_game_dir(paths, id) / "logs" / "2024-03-05-1.log.gz", log);
  }
  auto busy = std::make_shared<RunningGame>("busy");
  // Must come before the first run, which copies the running ids. The pointer is kept because the
  // removal below takes it too.
  game->add_running_game(busy);
  // A wait of 0 replaces the default of eight seconds.
  server_time_backfill(game, std::chrono::milliseconds(0));
  auto record = game->server_time()->snapshot();
  ASSERT_TRUE(record.servers.contains("play.example.net"));
  EXPECT_EQ(record.servers.at("play.example.net").sessions, 1u);  // two instances, one log
  EXPECT_EQ(record.servers.at("play.example.net").seconds, 1800u);
  EXPECT_TRUE(record.instances.at("a").scanned);
  EXPECT_TRUE(record.instances.at("copy-of-a").scanned);
  EXPECT_FALSE(record.instances.contains("busy"));

  // Once it no longer runs, a later start reads it; scanned ones aren't read again.
  game->remove_running_game_if("busy", busy);
  server_time_backfill(game, std::chrono::milliseconds(0));
  // Taken anew, because `record` is a copy and doesn't follow later merges.
  record = game->server_time()->snapshot();
  // The log of "busy" adds one session to the one already recorded.
  EXPECT_EQ(record.servers.at("play.example.net").sessions, 2u);
  EXPECT_TRUE(record.instances.at("busy").scanned);
  server_time_backfill(game, std::chrono::milliseconds(0));
  // With all three instances scanned, the third run adds nothing.
  EXPECT_EQ(game->server_time()->snapshot().servers.at("play.example.net").sessions, 2u);
}

}  // namespace
}  // namespace varu::game
