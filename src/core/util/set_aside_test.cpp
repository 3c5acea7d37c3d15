/*
 * Exercises setting a file aside in a real temporary directory, checking both the chosen name and
 * the bytes. The table covers free, taken and skipped numbers; the second test covers renames that
 * can't succeed.
 */
#include "core/util/set_aside.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

using varu::testing::TempDir;

TEST(SetAsideDamaged, EveryCopyIsKeptUnderItsOwnName) {
  TempDir dir;
  // What already lies beside the file before each set-aside, and where the
  // file must go.
  struct Case {
    // A free number is used even when a higher one is taken: with only "-2" present, the plain
    // ".corrupt" name is chosen. The entry with "/inside" puts a folder in the way, which blocks
    // the name just as a file does.
    std::vector<std::string> present;
    std::string want;
  } cases[] = {
      {{}, "a.json.corrupt"},
      {{"a.json.corrupt"}, "a.json.corrupt-2"},
      {{"a.json.corrupt", "a.json.corrupt-2", "a.json.corrupt-3"}, "a.json.corrupt-4"},
      {{"a.json.corrupt-2"}, "a.json.corrupt"},
      {{"a.json.corrupt/inside"}, "a.json.corrupt-2"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, as copies left by the previous one would shift the
    // numbers.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    // Each earlier file holds its own name, so an overwritten or swapped copy shows up in the last
    // check.
    for (const auto& name : c.present) dir.write(name, "earlier " + name);
    dir.write("a.json", "damaged");
    auto aside = set_aside_damaged(dir / "a.json", "varu_core::test");
    ASSERT_TRUE(aside) << c.want << ": " << aside.error().to_string();
    EXPECT_EQ(*aside, dir / c.want);
    EXPECT_EQ(TempDir::read(dir / c.want), "damaged") << c.want;
    EXPECT_FALSE(std::filesystem::exists(dir / "a.json"));
    for (const auto& name : c.present) EXPECT_EQ(TempDir::read(dir / name), "earlier " + name) << name;
  }
}

TEST(SetAsideDamaged, FailedRenameIsAnIoErrorOnTheFile) {
  TempDir dir;
  // A name that leaves no room for the suffix within the longest file name.
  const std::string name(250, 'n');
  // The name has 250 characters and ".corrupt" adds 8, giving 258, over the usual Linux limit of
  // 255. The failure isn't EEXIST, so no further number is tried.
  dir.write(name, "damaged");
  auto aside = set_aside_damaged(dir / name, "varu_core::test");
  ASSERT_FALSE(aside);
  ASSERT_TRUE(aside.error().is<IoError>());
  EXPECT_EQ(aside.error().get<IoError>()->path, dir / name);
  EXPECT_EQ(TempDir::read(dir / name), "damaged");
  EXPECT_FALSE(set_aside_damaged(dir / "missing", "varu_core::test"));
}

}  // namespace
}  // namespace varu::core
