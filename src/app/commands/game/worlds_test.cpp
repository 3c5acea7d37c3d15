/*
 * Checks how level data becomes a world's name, time and mode, then drives the world commands over
 * real folders of one instance. The first test calls the reader directly; the others go through
 * the command fixture, write worlds under the instance's saves folder and compare answers with
 * what is on disk. The round trip and the refusals keep state between steps, so their order
 * matters.
 */
#include "app/commands/game/worlds.h"

#include <gtest/gtest.h>

#include "app/commands/dispatch_test_support.h"
#include "core/util/nbt.h"
#include "game/instance/world_list.h"
#include "game/state/world_guard.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The reader expects the fields inside a `Data` compound under the root, so the cases can list the
// fields alone.
core::NbtCompound level(core::NbtCompound data) { return core::NbtCompound{}.add("Data", std::move(data)); }

class WorldsTest : public testing::CommandFixture {
 protected:
  // The base set-up goes first, since adding the instance relies on the fixture being ready. Each
  // test then starts with instance `a` and no worlds.
  void SetUp() override {
    CommandFixture::SetUp();
    add_instance("a");
  }
  fs::path saves() { return paths.instance_dir("a") / "minecraft" / "saves"; }
  // `gzip` set to false writes the level data uncompressed, which lets a test cover both forms.
  void add_world(const std::string& folder, const core::NbtCompound& root, bool gzip = true) {
    write_file(saves() / folder / "level.dat", *core::nbt_write_file_bytes(root, gzip));
  }
};

// Needs no folders, so it does without the fixture. An expected name of `f` means the level data
// gave no usable name and the starting one was kept.
TEST(WorldLevelData, NameTimeAndMode) {
  struct Case {
    const char* what;
    core::NbtCompound data;
    std::string name;
    std::optional<std::string> played;
    std::optional<game::WorldGameMode> mode;
  };
  using M = game::WorldGameMode;
  // The time is in milliseconds: 1700000000000 is 1700000000 seconds, or 2023-11-14T22:13:20Z. The
  // last case is the first moment of the year 10000, which gives no time. A hardcore flag beats
  // `GameType`, and a direct flag beats the nested one even when it is 0, so that case falls
  // through to mode 2, Adventure.
  const Case cases[] = {
      {"full", core::NbtCompound{}
                   .add("LevelName", "My World")
                   .add("GameType", std::int32_t{1})
                   .add("LastPlayed", std::int64_t{1700000000000}),
       "My World", "2023-11-14T22:13:20Z", M::Creative},
      {"hardcore wins", core::NbtCompound{}.add("hardcore", std::int8_t{1}).add("GameType", std::int32_t{0}), "f",
       std::nullopt, M::Hardcore},
      {"direct flag decides", core::NbtCompound{}
                                  .add("hardcore", std::int8_t{0})
                                  .add("difficulty_settings", core::NbtCompound{}.add("hardcore", std::int8_t{1}))
                                  .add("GameType", std::int32_t{2}),
       "f", std::nullopt, M::Adventure},
      {"nested flag", core::NbtCompound{}.add("difficulty_settings", core::NbtCompound{}.add("hardcore", std::int8_t{1})),
       "f", std::nullopt, M::Hardcore},
      {"unknown mode", core::NbtCompound{}.add("GameType", std::int32_t{5}), "f", std::nullopt, std::nullopt},
      {"negative mode", core::NbtCompound{}.add("GameType", std::int32_t{-1}), "f", std::nullopt, std::nullopt},
      {"empty name, no time", core::NbtCompound{}.add("LevelName", "").add("LastPlayed", std::int64_t{0}), "f",
       std::nullopt, std::nullopt},
      {"time past 9999", core::NbtCompound{}.add("LastPlayed", std::int64_t{253402300800000}), "f", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh world for each case, so a value set by one can't hide a field the next leaves unset.
    game::WorldInfo w{"f", "f"};
    game::read_level_data(level(c.data), w);
    EXPECT_EQ(w.name, c.name) << c.what;
    EXPECT_EQ(w.last_played_at, c.played) << c.what;
    EXPECT_EQ(w.game_mode, c.mode) << c.what;
  }
}

TEST_F(WorldsTest, ListReadsLevelDatAndOrdersByLastPlay) {
  // Asked before the saves folder has been made: the answer is an empty list.
  EXPECT_EQ(call("instance_worlds", {{"instanceId", "a"}}).value, json::array());
  // This time is 86400000 milliseconds, one day, later than the next world's, so `b` must come
  // before `a` although its name sorts after it.
  add_world("b", level(core::NbtCompound{}.add("LevelName", "b").add("LastPlayed", std::int64_t{1704153600000})));
  // Written without gzip, so the list also has to read the plain form.
  add_world("a", level(core::NbtCompound{}.add("LevelName", "a").add("LastPlayed", std::int64_t{1704067200000})), false);
  add_world("Zeta", level(core::NbtCompound{}));
  add_world("alpha", level(core::NbtCompound{}));
  // Bytes that can't be parsed must not drop the world: it is still listed, under its folder name
  // and with its icon, but without mode or time.
  write_file(saves() / "broken" / "level.dat", "\x01\x02 not nbt");
  write_file(saves() / "broken" / "icon.png", "png");
  // A folder without `level.dat` and a loose file are not worlds, and neither may appear in the
  // list.
  fs::create_directories(saves() / "no-level");
  write_file(saves() / "stray.txt", "x");
  const auto r = call("instance_worlds", {{"instanceId", "a"}});
  ASSERT_TRUE(r.ok) << r.text;
  std::vector<std::string> folders;
  for (const auto& w : r.value) folders.push_back(w["folder"]);
  // Worlds with a time come first, newest first. The rest follow by name with capitals before
  // small letters, which puts `Zeta` ahead of `alpha`.
  EXPECT_EQ(folders, (std::vector<std::string>{"b", "a", "Zeta", "alpha", "broken"}));
  const json& broken = r.value[4];
  EXPECT_EQ(broken["name"], "broken");
  EXPECT_FALSE(broken.contains("gameMode"));
  EXPECT_FALSE(broken.contains("lastPlayedAt"));
  EXPECT_EQ(broken["iconPath"], (saves() / "broken" / "icon.png").string());
  EXPECT_EQ(call("instance_worlds", {{"instanceId", "nope"}}).code(), "instance_not_found");
}

// The number of backups tracks the steps: one after the backup, two after restoring over the
// world, still two after the copy, three after the delete, and two once a backup file is removed.
TEST_F(WorldsTest, BackupRestoreRoundTrip) {
  add_world("W", level(core::NbtCompound{}.add("LevelName", "W")));
  write_file(saves() / "W" / "region" / "r.0.0.mca", "chunks v1");

  const auto backup = call("world_backup", {{"instanceId", "a"}, {"world", "W"}});
  ASSERT_TRUE(backup.ok) << backup.text;
  EXPECT_EQ(backup.value["world"], "W");
  // The later restores and the deletion use this name, so it has to be taken from the answer and
  // not built by the test.
  const std::string file = backup.value["file"];
  EXPECT_TRUE(file.starts_with("W-") && file.ends_with(".zip")) << file;
  EXPECT_GT(backup.value["sizeBytes"].get<std::uint64_t>(), 0u);

  // The world changes; restoring over it brings the old content back and
  // keeps a backup of what it replaced.
  write_file(saves() / "W" / "region" / "r.0.0.mca", "chunks v2");
  const auto restored = call("world_restore", {{"instanceId", "a"}, {"file", file}});
  ASSERT_TRUE(restored.ok) << restored.text;
  EXPECT_EQ(restored.value["folder"], "W");
  ASSERT_TRUE(restored.value.contains("replaced"));
  EXPECT_EQ(*core::read_whole_file(saves() / "W" / "region" / "r.0.0.mca"), "chunks v1");
  // The first backup and the one holding `chunks v2`, made when the restore replaced it.
  EXPECT_EQ(call("world_backups", {{"instanceId", "a"}}).value.size(), 2u);

  // As a copy: the first free folder name, the new level name.
  fs::create_directories(saves() / "W-2");
  // The spaces around the name are trimmed: the list below must show `Copy`.
  const auto copy = call("world_restore", {{"instanceId", "a"}, {"file", file}, {"copyName", "  Copy  "}});
  ASSERT_TRUE(copy.ok) << copy.text;
  EXPECT_EQ(copy.value["folder"], "W-3");
  EXPECT_FALSE(copy.value.contains("replaced"));
  const auto worlds = call("instance_worlds", {{"instanceId", "a"}}).value;
  // Becomes true when `W-3` is listed and has the new name, so a copy that isn't listed fails as
  // well.
  bool found = false;
  for (const auto& w : worlds)
    if (w["folder"] == "W-3") found = w["name"] == "Copy";
  EXPECT_TRUE(found) << worlds.dump();

  // Deleting backs up first, then the world is gone.
  const auto deleted = call("world_delete", {{"instanceId", "a"}, {"world", "W"}});
  ASSERT_TRUE(deleted.ok) << deleted.text;
  EXPECT_EQ(deleted.value["world"], "W");
  EXPECT_FALSE(fs::exists(saves() / "W"));
  EXPECT_EQ(call("world_backups", {{"instanceId", "a"}}).value.size(), 3u);
  EXPECT_EQ(call("world_backup_delete", {{"instanceId", "a"}, {"file", file}}).text, "null");
  EXPECT_EQ(call("world_backups", {{"instanceId", "a"}}).value.size(), 2u);
  // The file is already gone; a repeated delete still answers null.
  EXPECT_EQ(call("world_backup_delete", {{"instanceId", "a"}, {"file", file}}).text, "null");
}

// Checks the code and the exact message of each refusal, then the two that depend on what the game
// or another holder is doing with the world.
TEST_F(WorldsTest, RefusalsComeBeforeAnyWork) {
  struct Case {
    const char* command;
    json args;
    std::string code;
    std::string message;
  };
  // No world or backup exists at this point, so an `invalid_input` answer shows that the name was
  // judged before anything was looked up. A backslash counts as a separator too.
  // `W-2024-05-01_10-20-30.zip` has the form of a backup name and so gets as far as `not_found`.
  const Case cases[] = {
      {"world_backup", {{"instanceId", "a"}, {"world", ".."}}, "invalid_input", "Invalid name \"..\"."},
      {"world_backup", {{"instanceId", "a"}, {"world", "a/b"}}, "invalid_input", "Invalid name \"a/b\"."},
      {"world_delete", {{"instanceId", "a"}, {"world", ""}}, "invalid_input", "Invalid name \"\"."},
      {"world_restore", {{"instanceId", "a"}, {"file", "notes.txt"}}, "invalid_input", "\"notes.txt\" isn't a world backup."},
      {"world_backup_delete", {{"instanceId", "a"}, {"file", "..\\x.zip"}}, "invalid_input", "Invalid name \"..\\x.zip\"."},
      {"world_backup_delete", {{"instanceId", "a"}, {"file", "notes.txt"}}, "invalid_input",
       "\"notes.txt\" isn't a world backup."},
      {"world_restore", {{"instanceId", "a"}, {"file", "W-2024-05-01_10-20-30.zip"}}, "not_found",
       "This backup wasn't found."},
      {"world_backup", {{"instanceId", "a"}, {"world", "missing"}}, "not_found", "This world wasn't found."},
      {"world_backup", {{"instanceId", "nope"}, {"world", "W"}}, "instance_not_found",
       "This instance doesn't exist any more."},
  };
  for (const auto& c : cases) {
    const auto r = call(c.command, c.args);
    EXPECT_EQ(r.code(), c.code) << c.command << " " << c.args.dump() << ": " << r.text;
    EXPECT_EQ(r.value.value("message", ""), c.message) << c.command << " " << c.args.dump();
  }
  // The world has to exist now, or the calls below would be refused as `not_found` before reaching
  // the checks meant here.
  add_world("W", level(core::NbtCompound{}));
  ASSERT_TRUE(game_->begin_launch("a", core::async::CancelToken()));
  // Counted before and after the refused backup: a refusal must not leave a task in the list.
  const std::size_t tasks_before = call("tasks_list").value.size();
  EXPECT_EQ(call("world_backup", {{"instanceId", "a"}, {"world", "W"}}).code(), "world_game_running");
  EXPECT_EQ(call("tasks_list").value.size(), tasks_before);
  // The launch has to end first, or the next backup would again be refused because the game is
  // running.
  game_->end_launch("a");
  // Held until the test ends, so the command finds the world taken and answers `world_busy`.
  auto guard = game::world_guard("a", "W");
  ASSERT_TRUE(guard);
  EXPECT_EQ(call("world_backup", {{"instanceId", "a"}, {"world", "W"}}).code(), "world_busy");
}

}  // namespace
}  // namespace varu::app
