/*
 * Checks log selection and the clean-up against real files in temporary folders. The first two
 * tests call removable_logs directly and look at which names come back; the last goes through a
 * Game, so that its idea of a running instance decides what is left alone. Each test builds its
 * own tree, and none depends on another.
 */
#include "game/instance/storage_clean.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/util/time.h"

#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

// Moves a file's modification time `h` into the past, so a test gets a certain order without
// waiting.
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
  // The order matters too: archived logs are listed before crash reports. latest.log and debug.log
  // lack the .log.gz ending.
  EXPECT_EQ(names, (std::vector<std::string>{"2024-01-01-1.log.gz", "crash-old.txt"}));

  // A lone report is also the newest one, so nothing is offered for removal.
  testing::TempDir single;
  single.write("instances/b/minecraft/crash-reports/only.txt", "x");
  EXPECT_TRUE(removable_logs(single.path() / "instances/b").empty());
}

// Modification times far outside what the clock holds (set by anyone with
// `touch -d`) rank as the oldest or newest, without overflowing.
TEST(StorageClean, FileTimesPastTheClocksRangeStillRank) {
  testing::TempDir dir;
  auto i = dir.path() / "instances/a";
  struct Case {
    const char* name;
    std::int64_t secs;
  };
  // A signed 64-bit count of nanoseconds reaches about 9.2 billion seconds either side of 1970,
  // and both dated cases lie beyond that.
  const Case cases[] = {
      {"crash-year-3000.txt", 32'503'680'000},      // past 2262
      {"crash-far-future.txt", INT64_MAX / 2},
      {"crash-now.txt", -1},                         // left as written
      {"crash-year-1000.txt", -30'610'224'000},      // before 1677
  };
  for (const auto& c : cases) {
    auto p = dir.write(std::string("instances/a/minecraft/crash-reports/") + c.name, "x");
    if (c.secs == -1) continue;
    timespec times[2] = {{c.secs, 0}, {c.secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << c.name;
  }
  std::vector<std::string> names;
  for (const auto& f : removable_logs(i)) names.push_back(f.path.filename().string());
  // One of the two far-future reports is "the newest" and stays.
  ASSERT_EQ(names.size(), 3u);
  const auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  EXPECT_TRUE(has("crash-now.txt"));
  EXPECT_TRUE(has("crash-year-1000.txt"));
  // Exactly one of the two may be listed. Times held at the clock's limit can be equal, so the
  // test doesn't insist on which.
  EXPECT_NE(has("crash-year-3000.txt"), has("crash-far-future.txt"));

  // Seconds out of range have to give the same time as 4'000'000'000 or its negative, rather than
  // overflow when scaled.
  EXPECT_EQ(core::file_time_point(INT64_MAX, 5), core::file_time_point(4'000'000'000, 5));
  EXPECT_EQ(core::file_time_point(INT64_MIN, 0), core::file_time_point(-4'000'000'000, 0));
  // A time in range keeps its fraction: 123'456'789 nanoseconds show up as the last 123
  // milliseconds.
  EXPECT_EQ(core::unix_ms_at(core::file_time_point(1'700'000'000, 123'456'789)), 1'700'000'000'123u);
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
  // The same five-byte log lies in three folders, so one file and five bytes prove that only one
  // of them was cleaned.
  EXPECT_EQ(totals, (RemovalTotals{1, 5}));
  EXPECT_FALSE(fs::exists(dir.path() / "instances/idle/minecraft/logs/1.log.gz"));
  EXPECT_TRUE(fs::exists(dir.path() / "instances/playing/minecraft/logs/1.log.gz"));
  EXPECT_TRUE(fs::exists(dir.path() / "instances/.hidden/minecraft/logs/1.log.gz"));
  EXPECT_TRUE(fs::exists(dir.path() / "instances/idle/minecraft/logs")) << "the logs folder itself stays";

  // Server packs go whatever their age, and the emptied server folder with them.
  dir.write("instances/idle/minecraft/downloads/srv/" + std::string(40, 'a'), "pack");
  totals = storage_clean_instances(*game, CleanTarget::ServerPacks);
  // The pack is a single four-byte file; the server folder that goes with it isn't counted as a
  // file.
  EXPECT_EQ(totals, (RemovalTotals{1, 4}));
  EXPECT_FALSE(fs::exists(dir.path() / "instances/idle/minecraft/downloads/srv"));
}

}  // namespace
}  // namespace varu::game
