/*
 * Runs backup, restore, extraction and deletion on real files in a temporary folder, then checks
 * the returned values and what is left on disk. The fixture writes one small world for each test,
 * and its contents are chosen so that each rule about what belongs in an archive has a file to
 * show it. Helpers build and read back `level.dat` and list archive entries. Every operation takes
 * a fresh guard by value, so a test can run several on the same world one after another.
 */
#include "game/instance/world_backups.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "core/command_error.h"
#include "core/util/nbt.h"
#include "core/util/fs.h"
#include "game/zip_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

std::string level_dat(std::string name) {
  core::NbtCompound data;
  data.add("LevelName", std::move(name)).add("Version", std::int32_t{3});
  core::NbtCompound root;
  root.add("Data", std::move(data));
  return *core::nbt_write_file_bytes(root, true);
}

// Counts on "Data" being the first entry of the root, as `level_dat` writes it. A missing
// "LevelName" gives an empty string.
std::string level_name(const fs::path& level) {
  auto root = core::nbt_read_file_bytes(*core::read_whole_file(level));
  const auto* data = std::get_if<core::NbtCompound>(&root->entries.at(0).tag.value);
  return core::nbt_compound_get_str(*data, "LevelName").value_or("");
}

// The names come in archive order, so callers sort before comparing. An archive that can't be
// opened gives an empty list, because a null `z` ends the loop at once. The handle is closed with
// `zip_discard`, which writes nothing back.
std::vector<std::string> zip_names(const fs::path& file) {
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  std::vector<std::string> out;
  for (zip_int64_t i = 0; z && i < zip_get_num_entries(z, 0); ++i) out.push_back(zip_get_name(z, i, 0));
  if (z) zip_discard(z);
  return out;
}

// The world holds two files named "session.lock": the one at its root must be left out of a
// backup, the one under "data" must be kept. The symbolic link points outside the world and must
// not be followed or stored.
class WorldBackups : public ::testing::Test {
 protected:
  WorldBackups() {
    dir_.write("saves/World/level.dat", level_dat("World"));
    dir_.write("saves/World/session.lock", "lock");
    dir_.write("saves/World/region/r.0.0.mca", "region");
    dir_.write("saves/World/data/session.lock", "kept");
    fs::create_symlink("/etc/passwd", dir_.path() / "saves/World/link");
  }
  fs::path saves() const { return dir_.path() / "saves"; }
  fs::path backups() const { return dir_.path() / "backups/a"; }
  // Dereferences the result unchecked, so the previous guard of the same world must be gone by
  // now. It is, since each operation releases its guard on return.
  WorldGuard guard(std::string_view world = "World") { return std::move(*world_guard("test-instance", world)); }

  // Must stay declared before `game_`, whose initializer uses its path. Destruction runs in
  // reverse, so the fixture drops its game before the folder goes.
  varu::testing::TempDir dir_;
  std::shared_ptr<Game> game_ = Game::create(GameOptions{.paths = core::Paths{dir_.path()}});
};

TEST(BackupNames, WhichFilesAreBackups) {
  struct Case {
    const char* name;
    const char* world;  // nullptr: not a backup
    const char* created;
  };
  // The world is all the text before the time stamp, so "My-World_1" keeps its own dash and
  // underscore. An empty world name, 30 February and hour 24 are refused. The last case has a
  // one-digit month and a trailing "x", which make it as long as a valid stamp, so a check of the
  // length alone would accept it.
  const Case cases[] = {
      {"Survival-2025-03-07_18-04-09.zip", "Survival", "2025-03-07T18:04:09Z"},
      {"Survival-2025-03-07_18-04-09_2.zip", "Survival", "2025-03-07T18:04:09Z"},
      {"My-World_1-2025-03-07_18-04-09.zip", "My-World_1", "2025-03-07T18:04:09Z"},
      {"-2025-03-07_18-04-09.zip", nullptr, nullptr},
      {"W-2025-02-30_18-04-09.zip", nullptr, nullptr},
      {"W-2025-03-07_24-00-00.zip", nullptr, nullptr},
      {"W-2025-03-07_18-04-09.tar", nullptr, nullptr},
      {"W-2025-3-07_18-04-09x.zip", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto b = backup_entry(c.name);
    if (!c.world) {
      EXPECT_FALSE(b) << c.name;
      continue;
    }
    ASSERT_TRUE(b) << c.name;
    EXPECT_EQ(b->world, c.world);
    EXPECT_EQ(b->created_at, c.created);
  }
}

TEST_F(WorldBackups, BackupLeavesOutTheLockAndLinksAndNumbersSameSecondNames) {
  std::uint64_t total = 0, advanced = 0;
  BackupProgress progress{.bytes_total = [&](std::uint64_t t) { total = t; },
                          .advance = [&](std::uint64_t n) { advanced += n; }};
  auto first = backup(saves() / "World", "World", backups(), guard(), progress);
  ASSERT_TRUE(first) << first.error().to_string();
  auto second = backup(saves() / "World", "World", backups(), guard(), {});
  ASSERT_TRUE(second);
  // "region" is 6 bytes and "kept" is 4. The root lock file and the link must add nothing to the
  // total.
  EXPECT_EQ(total, level_dat("World").size() + 6 + 4);
  EXPECT_EQ(advanced, total);
  auto names = zip_names(backups() / first->file);
  std::sort(names.begin(), names.end());
  // Folders have entries of their own, ending in "/".
  EXPECT_EQ(names, (std::vector<std::string>{"World/", "World/data/", "World/data/session.lock", "World/level.dat",
                                             "World/region/", "World/region/r.0.0.mca"}));

  auto list = list_backups(backups());
  // The clock may pass into the next second between the two backups, and then no number is added.
  // With equal times the numbered file counts as the newer one and is listed first.
  if (first->created_at == second->created_at) {
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].file, second->file);
    EXPECT_TRUE(second->file.ends_with("_2.zip")) << second->file;
  }
  EXPECT_TRUE(list_backups(dir_.path() / "nowhere").empty());
  EXPECT_TRUE(delete_backup(backups() / first->file));
  EXPECT_TRUE(delete_backup(backups() / first->file)) << "already gone is fine";

  auto no_world = backup(saves() / "Missing", "Missing", backups(), guard("Missing"), {});
  ASSERT_FALSE(no_world);
  EXPECT_EQ(core::error_user_message(no_world.error()), "This world wasn't found.");
}

TEST_F(WorldBackups, ReportsToItsTask) {
  auto started = core::create_detached_task("worldBackup");
  auto made = backup(saves() / "World", "World", backups(), guard(), task_progress(started.handle));
  ASSERT_TRUE(made);
  auto record = core::snapshot(*started.task);
  ASSERT_TRUE(record.stage);
  EXPECT_EQ(record.stage->code, "backingUp");
  EXPECT_EQ(record.unit, core::ProgressUnit::Bytes);
  // Equal counters alone would also hold if nothing had been reported, hence the check for more
  // than zero below.
  EXPECT_EQ(record.total, record.done);
  EXPECT_GT(record.done, 0u);

  // A cancelled task stops the backup and leaves no file.
  started.handle.cancellation().cancel();
  // Uses a folder of its own, so the first backup can't hide a leftover. The listing sees only
  // valid backup names; the check after it also catches partial files under other names.
  auto cancelled = backup(saves() / "World", "World", dir_.path() / "other", guard(), task_progress(started.handle));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
  EXPECT_TRUE(list_backups(dir_.path() / "other").empty());
  EXPECT_TRUE(!fs::exists(dir_.path() / "other") || fs::is_empty(dir_.path() / "other"));
}

TEST_F(WorldBackups, RestoreReplacesOrCopies) {
  auto made = backup(saves() / "World", "World", backups(), guard(), {});
  ASSERT_TRUE(made);
  // Changed after the backup, so reading "region" again proves that the content came from the
  // archive.
  dir_.write("saves/World/region/r.0.0.mca", "changed");

  auto replaced = restore(saves(), "World", backups(), backups() / made->file, "a", *game_, std::nullopt, guard(), {});
  ASSERT_TRUE(replaced) << replaced.error().to_string();
  EXPECT_EQ(replaced->folder, "World");
  ASSERT_TRUE(replaced->replaced);
  EXPECT_EQ(varu::testing::TempDir::read(saves() / "World/region/r.0.0.mca"), "region");
  // `symlink_status` looks at the link itself and not at its target. The link was never in the
  // archive, so its absence shows that the old folder was replaced and not merged into.
  EXPECT_FALSE(fs::exists(fs::symlink_status(saves() / "World/link")));

  // The copy name is trimmed and becomes the "LevelName" inside the copy. The folder is named
  // after the world instead: "World" is taken, so it becomes "World-2".
  auto copy = restore(saves(), "World", backups(), backups() / made->file, "a", *game_, std::string("  Old days "),
                      guard(), {});
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->folder, "World-2");
  EXPECT_FALSE(copy->replaced);
  EXPECT_EQ(level_name(saves() / "World-2/level.dat"), "Old days");
  EXPECT_EQ(level_name(saves() / "World/level.dat"), "World");
  for (const auto& e : fs::directory_iterator(saves()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".varu-")) << "work folders are removed";
}

TEST_F(WorldBackups, ExtractSkipsUnsafeEntriesAndRefusesDamage) {
  auto zip = dir_.path() / "root.zip";
  // "../evil.txt" would land beside "out", which is where the test looks for it. "a/../ok.txt"
  // also contains "..", but resolves to "ok.txt" inside the target and is therefore unpacked.
  game::testing::write_zip(zip, {{"level.dat", level_dat("R")}, {"../evil.txt", "x"}, {"/abs.txt", "x"}, {"a/../ok.txt", "ok"}});
  ASSERT_TRUE(extract_backup(zip, dir_.path() / "out", {}));
  EXPECT_TRUE(fs::exists(dir_.path() / "out/level.dat"));
  EXPECT_TRUE(fs::exists(dir_.path() / "out/ok.txt"));
  EXPECT_FALSE(fs::exists(dir_.path() / "evil.txt"));

  auto wrapped = dir_.path() / "wrapped.zip";
  // There is no "level.dat" at the root, so "Top" is dropped and "Top/x/y.txt" becomes "x/y.txt".
  game::testing::write_zip(wrapped, {{"Top/level.dat", level_dat("T")}, {"Top/x/y.txt", "y"}});
  ASSERT_TRUE(extract_backup(wrapped, dir_.path() / "out2", {}));
  EXPECT_TRUE(fs::exists(dir_.path() / "out2/x/y.txt"));

  auto none = dir_.path() / "none.zip";
  // Neither the root nor the top folder holds a "level.dat". `restore` must find that out before
  // it touches the existing world.
  game::testing::write_zip(none, {{"Top/other.txt", "x"}});
  auto r = restore(saves(), "World", backups(), none, "a", *game_, std::nullopt, guard(), {});
  ASSERT_FALSE(r);
  auto e = core::command_error_from_core(r.error());
  EXPECT_EQ(e.code, "world_backup_damaged");
  EXPECT_EQ(e.detail, "no level.dat");
  EXPECT_EQ(varu::testing::TempDir::read(saves() / "World/region/r.0.0.mca"), "region") << "the world is untouched";

  auto broken = dir_.write("broken.zip", "PK\x03\x04 not really a zip");
  auto b = extract_backup(broken, dir_.path() / "out3", {});
  ASSERT_FALSE(b);
  EXPECT_EQ(core::error_code(b.error()), "world_backup_damaged");
}

TEST_F(WorldBackups, DeleteKeepsTheWorldWhenTheGameStarted) {
  // Registered under "a", the same id that is passed to `delete_world`; with another id the
  // deletion would go ahead.
  auto running = std::make_shared<RunningGame>("a");
  game_->add_running_game(running);
  auto r = delete_world(saves(), saves() / "World", "World", backups(), "a", *game_, guard(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "world_game_running");
  EXPECT_TRUE(fs::exists(saves() / "World/level.dat"));
  // The backup is made before the running game is noticed, so the refused deletion leaves one file
  // and the successful one below adds the second.
  EXPECT_EQ(list_backups(backups()).size(), 1u) << "the backup stays";
  game_->remove_running_game_if("a", running);
  auto ok = delete_world(saves(), saves() / "World", "World", backups(), "a", *game_, guard(), {});
  ASSERT_TRUE(ok);
  EXPECT_FALSE(fs::exists(saves() / "World"));
  EXPECT_EQ(list_backups(backups()).size(), 2u);
}

}  // namespace
}  // namespace varu::game
