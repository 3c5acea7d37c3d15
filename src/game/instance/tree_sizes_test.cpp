#include "game/instance/tree_sizes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/deep_chain.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

TEST(TreeSizes, CountsFilesOnceAndPassesOverLinksAndSpecialFiles) {
  testing::TempDir dir;
  dir.write("a/one", std::string(10, 'x'));
  dir.write("a/deep/er/two", std::string(20, 'x'));
  dir.write("a/deep/three", std::string(30, 'x'));
  dir.write("big", std::string(1000, 'x'));
  fs::create_symlink(dir / "big", dir / "a/link-to-big");
  fs::create_directory_symlink(dir.path(), dir / "a/deep/loop");
  ASSERT_EQ(::mkfifo((dir / "a/fifo").c_str(), 0600), 0);
  // One file of 100 bytes under two names, in a and in b.
  dir.write("a/linked", std::string(100, 'x'));
  fs::create_directories(dir / "b");
  fs::create_hard_link(dir / "a/linked", dir / "b/linked");
  dir.write("b/five", std::string(5, 'x'));
  dir.write("c/seven", std::string(7, 'x'));
  fs::create_directory_symlink(dir / "c", dir / "to-c");
  dir.write("nine", std::string(9, 'x'));
  // Many folders, so that several walkers share the work.
  for (int i = 0; i < 300; ++i) dir.write("many/" + std::to_string(i % 17) + "/" + std::to_string(i) + "/f", "x");

  const struct {
    const char* name;
    std::vector<TreeJob> jobs;
    std::vector<std::uint64_t> want;
  } cases[] = {
      {"a before b: the linked file is a's",
       {{dir / "a", 0}, {dir / "b", 1}, {dir / "to-c", 2, true}, {dir / "to-c", 3}, {dir / "nine", 4},
        {dir / "missing", 5}, {dir / "many", 6}},
       {160, 5, 7, 0, 9, 0, 300}},
      {"b before a: it is b's", {{dir / "b", 1}, {dir / "a", 0}}, {60, 105}},
      {"two trees in one slot", {{dir / "a", 0}, {dir / "b", 0}, {dir / "c", 0}}, {172}},
      {"the linked file at a tree's top", {{dir / "b/linked", 0}, {dir / "a", 1}}, {100, 60}},
      {"nothing to walk", {}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tree_sizes(c.jobs, c.want.size()), c.want);
  }
}

// A deep tree with a folder beside each level of the way down holding a
// file of 3 bytes: every file is counted, with a bounded number of
// descriptors (each folder left for later holds its parent open).
TEST(TreeSizes, ADeepTreeWithFoldersBesideTheWayIsCountedWithFewDescriptors) {
  constexpr int kDeep = 2'000;
  testing::TempDir dir;
  ASSERT_TRUE(testing::make_chain(dir / "top", kDeep, "end"));
  int level = ::open((dir / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < kDeep && level >= 0; ++i) {
    ASSERT_EQ(::mkdirat(level, "side", 0755), 0);
    const int side = ::openat(level, "side", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int file = ::openat(side, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(file, "abc", 3), 3);
    ::close(file);
    ::close(side);
    const int next = ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(level);
    level = next;
  }
  ASSERT_GE(level, 0);
  ::close(level);
  std::vector<std::uint64_t> sizes;
  {
    testing::FdLimit limit(512);
    sizes = tree_sizes({{.path = dir / "top", .slot = 0}}, 1);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{3u * kDeep + 3}));
}

}  // namespace
}  // namespace varu::game
