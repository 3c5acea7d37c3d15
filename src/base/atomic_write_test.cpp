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

}  // namespace
}  // namespace varu::base
