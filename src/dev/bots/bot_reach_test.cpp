/*
 * Checks both lookups against real state in a temporary folder: a manager with one registered
 * server that is fed samples, and hand-written game logs for bots. The cases cover the time
 * boundary, the folding of the client id's case, and the inputs that must give an empty answer
 * instead of an error.
 */
#include "dev/bots/bot_reach.h"

#include <gtest/gtest.h>

#include "core/util/fs.h"
#include "dev/manager/server_entry.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

TEST(BotReach, SamplesAfterATimeAndAnUnknownServerGivesNone) {
  varu::testing::TempDir dir;
  auto manager = DevManager::open(dir.path() / "dev", with_workspaces({}));
  ASSERT_TRUE(manager);
  ServerConfig c;
  c.id = "lobby";
  c.name = "Lobby";
  auto entry = new_registry_entry("lobby", dir.path() / "dev" / "servers" / "lobby", c);
  (*manager)->register_server(entry);
  // Added through the test's own pointer after registering: the manager shares this entry, so the
  // samples show up in the lookup.
  for (std::uint64_t t : {1000u, 2000u, 3000u}) entry->add_stats(ServerStats{.t = t, .tps = 20.0});
  std::vector<std::uint64_t> times;
  // 1000 is itself a sample's time and must be left out, which leaves 2000 and 3000.
  for (const auto& s : bot_server_samples(**manager, "lobby", 1000)) times.push_back(s.t);
  EXPECT_EQ(times, (std::vector<std::uint64_t>{2000, 3000}));
  EXPECT_TRUE(bot_server_samples(**manager, "nowhere", 0).empty());
}

TEST(BotReach, TheLatestLogGivesDisconnectLinesOnly) {
  varu::testing::TempDir home;
  ASSERT_TRUE(core::write_atomic(home.path() / "clients" / "bot1" / "logs" / "latest.log",
                                 "[12:00:00] [Render thread/INFO]: Connecting to localhost\n"
                                 "[12:00:05] [Render thread/INFO]: Disconnected from server: Kicked for flying\n"));
  ASSERT_TRUE(core::write_atomic(home.path() / "clients" / "bot2" / "logs" / "latest.log",
                                 "[12:00:00] [Render thread/INFO]: Connecting to localhost\n"));
  const auto kicked = bot_latest_log(home.path(), "BOT1");
  ASSERT_TRUE(kicked);
  EXPECT_NE(kicked->find("Kicked for flying"), std::string::npos) << *kicked;
  // Two roads to none: bot2 has a log without a disconnect line, bot3 has no folder at all.
  EXPECT_EQ(bot_latest_log(home.path(), "bot2"), std::nullopt);
  EXPECT_EQ(bot_latest_log(home.path(), "bot3"), std::nullopt);
}

}  // namespace
}  // namespace varu::dev
