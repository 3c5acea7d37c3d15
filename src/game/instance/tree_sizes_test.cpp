#include "game/instance/tree_sizes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace varu::game
