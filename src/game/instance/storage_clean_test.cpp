#include "game/instance/storage_clean.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

void age(const fs::path& p, std::chrono::hours h) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - h);
}

TEST(StorageClean, LogsKeepLatestAndTheNewestCrashReport) {
  testing::TempDir dir;
  auto i = dir.path() / "instances/a";
  dir.write("instances/a/minecraft/logs/2024-01-01-1.log.gz", "12345");
  dir.write("instances/a/minecraft/logs/latest.log", "x");
  dir.write("instances/a/minecraft/logs/debug.log", "x");
  auto old_report = dir.write("instances/a/minecraft/crash-reports/crash-old.txt", "old");
  auto new_report = dir.write("instances/a/minecraft/crash-reports/crash-new.txt", "new");
  age(old_report, std::chrono::hours(48));
  auto files = removable_logs(i);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.path.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"2024-01-01-1.log.gz", "crash-old.txt"}));

  testing::TempDir single;
  single.write("instances/b/minecraft/crash-reports/only.txt", "x");
  EXPECT_TRUE(removable_logs(single.path() / "instances/b").empty());
}

TEST(StorageClean, SkipsInstancesInUseAndHiddenFolders) {
  testing::TempDir dir;
  auto game = Game::create(GameOptions{.paths = core::Paths{dir.path()}});
  dir.write("instances/idle/minecraft/logs/1.log.gz", "12345");
  dir.write("instances/playing/minecraft/logs/1.log.gz", "12345");
  dir.write("instances/.hidden/minecraft/logs/1.log.gz", "12345");
  auto running = std::make_shared<RunningGame>("playing", InstanceState::Running);
  game->add_running_game(running);

  auto totals = storage_clean_instances(*game, CleanTarget::Logs);
  EXPECT_EQ(totals, (RemovalTotals{1, 5}));
  EXPECT_FALSE(fs::exists(dir.path() / "instances/idle/minecraft/logs/1.log.gz"));
  EXPECT_TRUE(fs::exists(dir.path() / "instances/playing/minecraft/logs/1.log.gz"));
  EXPECT_TRUE(fs::exists(dir.path() / "instances/.hidden/minecraft/logs/1.log.gz"));
  EXPECT_TRUE(fs::exists(dir.path() / "instances/idle/minecraft/logs")) << "the logs folder itself stays";

  // Server packs go whatever their age, and the emptied server folder with them.
  dir.write("instances/idle/minecraft/downloads/srv/" + std::string(40, 'a'), "pack");
  totals = storage_clean_instances(*game, CleanTarget::ServerPacks);
  EXPECT_EQ(totals, (RemovalTotals{1, 4}));
  EXPECT_FALSE(fs::exists(dir.path() / "instances/idle/minecraft/downloads/srv"));
}

}  // namespace
}  // namespace varu::game
