#include "core/util/file_kind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

namespace fs = std::filesystem;

// Each kind of entry against the four questions: a link answers for what it
// leads to only when followed, and nothing answers for what isn't there.
TEST(FileKind, FoldersAndRegularFilesWithLinksFollowedOrNot) {
  const varu::testing::TempDir dir;
  const fs::path root = dir.path();
  dir.write("file", "x");
  fs::create_directory(root / "folder");
  fs::create_symlink(root / "file", root / "to-file");
  fs::create_directory_symlink(root / "folder", root / "to-folder");
  fs::create_symlink(root / "gone", root / "dangling");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    bool folder_followed, file_followed, own_folder, own_file;
  } cases[] = {
      {"file", false, true, false, true},       {"folder", true, false, true, false},
      {"to-file", false, true, false, false},   {"to-folder", true, false, false, false},
      {"dangling", false, false, false, false}, {"fifo", false, false, false, false},
      {"missing", false, false, false, false},
  };
  for (const auto& c : cases) {
    const fs::path p = root / c.name;
    EXPECT_EQ(is_folder_followed(p), c.folder_followed) << c.name;
    EXPECT_EQ(is_regular_file_followed(p), c.file_followed) << c.name;
    EXPECT_EQ(is_own_folder(p), c.own_folder) << c.name;
    EXPECT_EQ(is_own_regular_file(p), c.own_file) << c.name;
  }
}

}  // namespace
}  // namespace varu::core
