#include "core/util/tree_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/deep_chain.h"
#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

namespace fs = std::filesystem;
using varu::testing::chain_end;
using varu::testing::FdLimit;
using varu::testing::make_chain;
using varu::testing::TempDir;

base::UniqueFd open_folder(const fs::path& p) {
  return base::UniqueFd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// "d/d/…", `levels` deep.
fs::path levels_path(int levels) {
  fs::path out;
  for (int i = 0; i < levels; ++i) out /= varu::testing::kChainLevel;
  return out;
}

// The way back up reaches a folder it let go only if it is the one it
// passed: a folder below it moved elsewhere ends the way there, instead of
// leading into the folder it now lies in.
TEST(FolderChain, GoesBackOnlyThroughTheFoldersItPassed) {
  constexpr int kDeep = 20;
  TempDir dir;
  ASSERT_TRUE(make_chain(dir / "top", kDeep));
  ASSERT_TRUE(fs::create_directory(dir / "top/elsewhere"));
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "a folder on the way moved" : "nothing moved");
    FolderChain chain(open_folder(dir / "top"));
    for (int i = 0; i < kDeep; ++i) {
      ASSERT_EQ(chain.enter(base::UniqueFd(::openat(chain.fd(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW))), 0);
    }
    EXPECT_EQ(chain.depth(), static_cast<std::size_t>(kDeep));
    // Level 5, long let go, moved below another folder with all below it.
    const int moved_level = 5;
    if (moved) fs::rename(dir / "top" / levels_path(moved_level), dir / "top/elsewhere/d");
    int err = 0;
    std::size_t stopped_at = 0;
    while (chain.depth() > 0) {
      const std::size_t from = chain.depth();
      if ((err = chain.leave()) != 0) {
        stopped_at = from;
        break;
      }
    }
    if (moved) {
      EXPECT_EQ(err, ESTALE);
      EXPECT_EQ(stopped_at, static_cast<std::size_t>(moved_level));  // its ".." is "elsewhere" now
      fs::rename(dir / "top/elsewhere/d", dir / "top" / levels_path(moved_level));
    } else {
      EXPECT_EQ(err, 0);
      EXPECT_EQ(chain.depth(), 0u);
    }
  }
  EXPECT_EQ(chain_end(dir / "top").depth, kDeep);
}

// A tree deeper than any path goes whole, within a few descriptors, and
// what stands at the name goes as itself.
TEST(RemoveTree, RemovesAChainDeeperThanAnyPathWithFewDescriptors) {
  TempDir dir;
  ASSERT_TRUE(make_chain(dir / "deep", 10'000));
  TempDir outside;
  outside.write("keep.txt", "mine");
  fs::create_symlink(outside.path(), dir / "link");
  const int highest = varu::testing::highest_open_fd();
  {
    FdLimit limit(32);
    auto removed = remove_tree(dir / "deep");
    ASSERT_TRUE(removed) << removed.error().to_string();
    ASSERT_TRUE(remove_tree(dir / "link"));
    EXPECT_TRUE(remove_tree(dir / "missing")) << "gone counts as done";
  }
  EXPECT_FALSE(fs::exists(dir / "deep"));
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(TempDir::read(outside / "keep.txt"), "mine");
  EXPECT_EQ(varu::testing::highest_open_fd(), highest) << "nothing left open";
}

}  // namespace
}  // namespace varu::core
