#include "content/util/move_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

TEST(MoveFile, RenamesOrCopiesAcrossFileSystems) {
  TempDir dir;
  const fs::path from = dir.write("staging/a.jar", "bytes");
  fs::create_directories(dir / "mods");
  ASSERT_TRUE(move_file(from, dir / "mods" / "a.jar"));
  EXPECT_EQ(TempDir::read(dir / "mods" / "a.jar"), "bytes");
  EXPECT_FALSE(fs::exists(from));

  // /dev/shm is another file system here: the rename fails and the copy runs.
  const fs::path shm = fs::path("/dev/shm") / ("varu-move-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(shm, ec);
  if (ec) GTEST_SKIP() << "no /dev/shm";
  const fs::path far = shm / "b.jar";
  { std::ofstream(far) << "far bytes"; }
  dir.write("mods/b.jar", "old");
  ASSERT_TRUE(move_file(far, dir / "mods" / "b.jar"));
  EXPECT_EQ(TempDir::read(dir / "mods" / "b.jar"), "far bytes");
  EXPECT_FALSE(fs::exists(far));
  for (const auto& e : fs::directory_iterator(dir / "mods")) EXPECT_FALSE(e.path().filename().string().starts_with("."));

  // A missing source fails with the destination's path and leaves it alone.
  const auto missing = move_file(shm / "none.jar", dir / "mods" / "b.jar");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<core::IoError>()->path, dir / "mods" / "b.jar");
  EXPECT_EQ(TempDir::read(dir / "mods" / "b.jar"), "far bytes");
  fs::remove_all(shm, ec);
}

TEST(ManagedSwap, SetsAsidePlacesAndRestores) {
  TempDir dir;
  const fs::path mods = dir / "mods";
  const fs::path side = dir / "meta" / "staging" / "managed-old";
  dir.write("mods/old.jar", "old");
  dir.write("mods/gone.jar", "gone");
  dir.write("mods/kept.jar", "kept");
  const fs::path staged_new = dir.write("staging/new.jar", "new");
  const fs::path staged_other = dir.write("staging/other.jar", "other");

  // "absent.jar" isn't there: nothing is set aside for it, its file is placed all the same.
  const std::vector<Placement> placements = {{"new.jar", staged_new, "old.jar"},
                                             {"other.jar", staged_other, "absent.jar"}};
  const auto moved = swap_managed_files(mods, side, placements, {"gone.jar"});
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (std::vector<std::string>{"old.jar", "gone.jar"}));
  EXPECT_EQ(TempDir::read(mods / "new.jar"), "new");
  EXPECT_EQ(TempDir::read(mods / "other.jar"), "other");
  EXPECT_EQ(TempDir::read(side / "old.jar"), "old");
  EXPECT_FALSE(fs::exists(mods / "old.jar"));
  EXPECT_FALSE(fs::exists(mods / "gone.jar"));

  // The restore carries on past a placed file that is already gone.
  fs::remove(mods / "other.jar");
  ASSERT_TRUE(restore_managed_files(mods, side, {"new.jar", "other.jar"}, *moved));
  EXPECT_FALSE(fs::exists(mods / "new.jar"));
  EXPECT_EQ(TempDir::read(mods / "old.jar"), "old");
  EXPECT_EQ(TempDir::read(mods / "gone.jar"), "gone");
  EXPECT_EQ(TempDir::read(mods / "kept.jar"), "kept");
}

TEST(ManagedSwap, StopsAtTheFirstFailedMoveAndRestoresWhatMoved) {
  TempDir dir;
  const fs::path mods = dir / "mods";
  const fs::path side = dir / "side";
  dir.write("mods/old.jar", "old");
  // A folder named like a set-aside file is no regular file: it stays.
  fs::create_directories(mods / "folder.jar");
  const std::vector<Placement> placements = {{"new.jar", dir / "staging" / "missing.jar", "old.jar"}};
  const auto moved = swap_managed_files(mods, side, placements, {"folder.jar"});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().get<core::IoError>()->path, mods / "new.jar");
  EXPECT_TRUE(fs::is_directory(mods / "folder.jar"));
  // Run with the full lists, the restore puts back what the cut-short swap moved.
  ASSERT_TRUE(restore_managed_files(mods, side, {"new.jar"}, {"old.jar", "folder.jar"}));
  EXPECT_EQ(TempDir::read(mods / "old.jar"), "old");
}

}  // namespace
}  // namespace varu::content
