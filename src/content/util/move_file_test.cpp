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

}  // namespace
}  // namespace varu::content
