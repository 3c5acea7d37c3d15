#include "base/atomic_write.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace varu::base {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A mode given is the new file's from the start, whatever the umask; the
// old file is replaced by a rename (a new inode), never written in place,
// and no temporary sibling stays.
TEST(AtomicWrite, AModeGivenIsTheNewFilesAndTheOldOneIsRenamedOver) {
  varu::testing::TempDir dir;
  const fs::path target = dir.write("program", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  const mode_t umask_was = ::umask(077);
  auto written = write_atomic(target, "new", {.create_parents = false, .mode = 0755});
  ::umask(umask_was);
  ASSERT_TRUE(written) << written.error().text();
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A swap leaves the new bytes at the target and the old ones under the name
// it gives back; with no target it is a rename and gives nothing back; a
// failure leaves nothing behind.
TEST(AtomicWrite, SwappingGivesBackTheOldBytesOrNothing) {
  varu::testing::TempDir dir;
  const fs::path target = dir.write("install.json", "old");
  auto swapped = write_swapping(target, "new", {.sync = false});
  ASSERT_TRUE(swapped) << swapped.error().text();
  ASSERT_TRUE(*swapped);
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(swapped->value().parent_path(), dir.path());
  EXPECT_EQ(read(swapped->value()), "old");
  fs::remove(swapped->value());

  auto fresh = write_swapping(dir.path() / "made/later.json", "first");
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_FALSE(*fresh);
  EXPECT_EQ(read(dir.path() / "made/later.json"), "first");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "made"), fs::directory_iterator()), 1);

  // A folder in the target's place is not swapped out: the rename's error.
  fs::create_directories(dir.path() / "taken/inside");
  auto refused = write_swapping(dir.path() / "taken", "x", {.create_parents = false});
  EXPECT_FALSE(refused);
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken/inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);  // install.json, made, taken
}

}  // namespace
}  // namespace varu::base
