// Snapshots of a server's folder whose world or plugins folder is, or is
// swapped for, a link to a folder of the user's outside it: a restore never
// writes or removes there, a snapshot never reads there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "core/command_error.h"
#include "core/util/beneath.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/manager/world_snapshots.h"
#include "dev/records/server_folder.h"
#include "dev/records/server_folder_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// A folder of the user's that looks like a world and a plugin's data.
void fill_mine(const TempDir& mine) {
  mine.write("level.dat", "the user's own world");
  mine.write("region/r.0.0.mca", "the user's own region");
  mine.write("Demo/config.yml", "the user's own settings");
}

// A server's folder in `dir` ("files", its record folder `dir` itself) with
// a world and a plugin's data, snapshotted as "s".
void snapshot_a_world(const TempDir& dir, std::string_view world) {
  dir.write("files/world/level.dat", world);
  dir.write("files/plugins/Demo/config.yml", "k: v");
  ASSERT_TRUE(take_snapshot(dir / "files", dir / "snapshots", "s", true, false));
}

TEST(WorldSnapshotsFolder, AWorldOrPluginsFolderThatIsALinkOutIsRefusedInWords) {
  TempDir dir;
  const fs::path files = dir / "files";
  snapshot_a_world(dir, "the server's world");
  TempDir mine;
  fill_mine(mine);
  const auto before = dev::testing::folder_tree(mine.path());
  auto held = core::FolderHandle::open(files);
  ASSERT_TRUE(held);

  for (const std::string linked : {"world", "plugins"}) {
    SCOPED_TRACE(linked);
    fs::rename(files / linked, dir / ("kept-" + linked));
    fs::create_directory_symlink(mine.path(), files / linked);
    const auto restored = restore_snapshot_files(dir / "snapshots/s", files);
    ASSERT_FALSE(restored);
    const fs::path refused = linked == "world" ? fs::path("world") : fs::path("plugins/Demo");
    EXPECT_EQ(core::error_user_message(restored.error()),
              core::error_user_message(leads_out_error(*held, refused, "restore " + refused.generic_string())));
    if (linked == "plugins") {
      const auto taken = take_snapshot(files, dir / "snapshots", "t", true, false);
      ASSERT_FALSE(taken);
      EXPECT_EQ(core::error_user_message(taken.error()),
                core::error_user_message(leads_out_error(*held, "plugins", "copy plugins into the snapshot")));
    }
    EXPECT_EQ(dev::testing::folder_tree(mine.path()), before);
    EXPECT_TRUE(fs::is_symlink(files / linked));
    fs::remove(files / linked);
    fs::rename(dir / ("kept-" + linked), files / linked);
  }
  // With both back, the restore goes through.
  dir.write("files/world/level.dat", "changed");
  ASSERT_TRUE(restore_snapshot_files(dir / "snapshots/s", files));
  EXPECT_EQ(TempDir::read(files / "world/level.dat"), "the server's world");
  EXPECT_EQ(TempDir::read(files / "plugins/Demo/config.yml"), "k: v");
}

// A restore cut short after its first exchange leaves the worlds from two
// snapshots: that is told by the next restore's store, refused for a new
// snapshot, and mended by restoring again. The copy a cut-short restore
// leaves beside a world is no world, and no snapshot takes it.
TEST(WorldSnapshotsFolder, ARestoreCutShortIsToldAndItsLeftoversAreNoWorld) {
  TempDir dir;
  const fs::path files = dir / "files";
  snapshot_a_world(dir, "the snapshot's world");
  dir.write("files/world/level.dat", "changed");
  // The plugins' folder is a file now: their restore fails after the world's exchange.
  fs::remove_all(files / "plugins");
  dir.write("files/plugins", "not a folder");

  ASSERT_FALSE(restore_snapshot_files(dir / "snapshots/s", files));
  EXPECT_EQ(TempDir::read(files / "world/level.dat"), "the snapshot's world");
  EXPECT_EQ(restore_cut_short(dir.path()), "s");
  const auto warning = restore_cut_short_warning(dir.path());
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("restore \"s\" again"), std::string::npos) << *warning;
  const auto taken = take_snapshot(files, dir / "snapshots", "t", false, false);
  ASSERT_FALSE(taken);
  EXPECT_EQ(area_code(taken.error()), "dev_restore_cut_short");
  EXPECT_NE(core::error_user_message(taken.error()).find("restore \"s\" again"), std::string::npos);

  fs::remove(files / "plugins");
  ASSERT_TRUE(restore_snapshot_files(dir / "snapshots/s", files));
  EXPECT_EQ(restore_cut_short(dir.path()), std::nullopt);
  EXPECT_EQ(restore_cut_short_warning(dir.path()), std::nullopt);
  EXPECT_EQ(TempDir::read(files / "plugins/Demo/config.yml"), "k: v");

  dir.write("files/.world.varu-restore/level.dat", "a copy a kill left");
  const auto held = core::FolderHandle::open(files);
  ASSERT_TRUE(held);
  EXPECT_EQ(list_worlds(*held), std::vector<std::string>{"world"});
  const auto next = take_snapshot(files, dir / "snapshots", "t", false, false);
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_EQ(next->worlds, std::vector<std::string>{"world"});
  EXPECT_FALSE(fs::exists(dir / "snapshots/t/.world.varu-restore"));
}

// Another user who can write the server's folder swaps its world for a
// link to a folder of the user's, again and again, while snapshots are
// restored and taken: nothing there is written or removed, and no snapshot
// holds the user's files. As a thread of this process, and as nobody in
// each kind of shared folder (root only).
void restores_stay_inside(dev::testing::Swapper who, const dev::testing::SharedFolder& shared) {
  SCOPED_TRACE(shared.name);
  TempDir dir;
  const fs::path files = dir / "files";
  dev::testing::share_folder(files, shared);
  dir.write("files/world/level.dat", "the snapshot's world");
  // Enough files that a restore takes a while to copy them all.
  for (int i = 0; i < 30; ++i) dir.write(fmt::format("files/world/region/r.{}.0.mca", i), "the snapshot's region");
  ASSERT_TRUE(take_snapshot(files, dir / "snapshots", "s", false, false));
  TempDir mine;
  fill_mine(mine);
  int run = 0;
  dev::testing::expect_writes_stay_inside(
      files, "world", mine.path(), who, "the snapshot's", 100,
      [&](dev::testing::FolderSwap&) {
        // Every tenth run takes a snapshot as well: it holds none of the user's files.
        if (++run % 10 == 0 && take_snapshot(files, dir / "snapshots", "t", false, false)) {
          for (const auto& [path, what] : dev::testing::folder_tree(dir / "snapshots/t"))
            EXPECT_EQ(what.find("the user's"), std::string::npos) << path;
        }
        return restore_snapshot_files(dir / "snapshots/s", files).has_value();
      },
      true);
}

TEST(WorldSnapshotsFolder, RestoresStayInsideWhileTheWorldIsSwappedForALinkOut) {
  restores_stay_inside(dev::testing::Swapper::Thread, dev::testing::shared_folders().front());
}

TEST(WorldSnapshotsFolder, RestoresStayInsideWhileAnotherUserSwapsTheWorld) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's swaps need root, to drop to nobody";
  for (const auto& shared : dev::testing::shared_folders())
    restores_stay_inside(dev::testing::Swapper::OtherUser, shared);
}

}  // namespace
}  // namespace varu::dev
