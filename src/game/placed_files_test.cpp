/*
 * Exercises the record of placed files against a real tree on disk. The table test records a fresh
 * tree, applies one change that returns the paths it touched, checks the record again and expects
 * exactly those paths back, with key and totals unchanged. Its changes are built so that size,
 * time and inode are each put to the test on their own. The second test covers records that are
 * absent or damaged, and a recording that fails.
 */
#include "game/placed_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// A store-like tree: 200 sibling object folders of two files each (the
// look-up opens them relative to their shared parent, over several threads)
// and a few libraries alone in folders of their own.
struct Tree {
  TempDir dir;
  std::vector<std::string> files;

  // Object `i`, `j` lands at `files[2 * i + j]` with 16 + `i` bytes, so indexes 0 to 399 are
  // objects and 400 to 402 the libraries. The cases below pick files by these indexes, so a change
  // to the loops or their order moves what they hit.
  Tree() {
    for (int i = 0; i < 200; ++i)
      for (int j = 0; j < 2; ++j) add(fmt::format("objects/{:02x}/{:02x}{}", i, i, j), std::string(16 + i, 'a' + j));
    for (int i = 0; i < 3; ++i) add(fmt::format("libraries/org/lib{}/1.0/lib{}-1.0.jar", i, i), "jar");
  }
  void add(const std::string& rel, const std::string& bytes) { files.push_back(dir.write(rel, bytes).string()); }
  fs::path record() const { return dir / "install-files"; }
};

// Flips bits in every byte and writes the result back through the same file, so size and inode
// stay and only the time can give the change away. The time is moved on by a whole second because
// a quick rewrite could otherwise fall on the recorded one.
void rewrite_keeping_size(const fs::path& file) {
  std::string bytes = TempDir::read(file);
  for (char& c : bytes) c = static_cast<char>(c ^ 0x5a);
  const auto when = fs::last_write_time(file);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  fs::last_write_time(file, when + std::chrono::seconds(1));
}

TEST(PlacedFiles, ListsExactlyTheFilesThatDifferFromTheRecord) {
  using Change = std::function<std::vector<std::string>(const Tree&)>;  // gives the files it made differ
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"nothing", [](const Tree&) { return std::vector<std::string>{}; }},
      {"rewritten in place, same size",
       [](const Tree& t) {
         rewrite_keeping_size(t.files[7]);
         return std::vector{t.files[7]};
       }},
      {"truncated, the time set back",
       [](const Tree& t) {
         // Cut from 66 bytes to 3 with its old time restored, the file differs in size alone.
         const auto when = fs::last_write_time(t.files[100]);
         fs::resize_file(t.files[100], 3);
         fs::last_write_time(t.files[100], when);
         return std::vector{t.files[100]};
       }},
      {"missing, the first and the last",
       [](const Tree& t) {
         fs::remove(t.files.front());
         fs::remove(t.files.back());
         return std::vector{t.files.front(), t.files.back()};
       }},
      {"replaced by a copy with the same time",
       [](const Tree& t) {
         const fs::path file = t.files[399];
         const auto when = fs::last_write_time(file);
         // The copy is made while the original still exists, so the two can't share an inode;
         // after the rename, size and time match the record and only the inode differs.
         fs::copy_file(file, file.string() + ".copy");
         fs::last_write_time(file.string() + ".copy", when);
         fs::rename(file.string() + ".copy", file);
         return std::vector{file.string()};
       }},
      {"a whole folder gone",
       [](const Tree& t) {
         fs::remove_all(fs::path(t.files[250]).parent_path());
         // Indexes 250 and 251 are the two files of object 125, so losing their one folder must
         // list both.
         return std::vector{t.files[250], t.files[251]};
       }},
      {"a file turned into a folder",
       [](const Tree& t) {
         // A path that still exists but is no longer a regular file has to count as differing too.
         fs::remove(t.files[401]);
         fs::create_directory(t.files[401]);
         return std::vector{t.files[401]};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    // The totals needn't match the tree: 9000 isn't the sum of its sizes, and it must come back as
    // given.
    ASSERT_TRUE(record_placed_files(tree.record(), "the key", tree.files, PlacedTotals{403, 9000, true}));
    std::vector<std::string> expected = c.change(tree);
    auto check = check_placed_files(tree.record());
    ASSERT_TRUE(check);
    EXPECT_EQ(check->key, "the key");
    EXPECT_EQ(check->totals, (PlacedTotals{403, 9000, true}));
    std::vector<std::string> differing = check->differing;
    std::ranges::sort(differing);
    std::ranges::sort(expected);
    EXPECT_EQ(differing, expected);
  }
}

TEST(PlacedFiles, NoCheckWithoutAReadableRecordAndNoRecordOfAMissingFile) {
  Tree tree;
  EXPECT_FALSE(check_placed_files(tree.record()));
  EXPECT_FALSE(placed_record_exists(tree.record()));

  ASSERT_TRUE(record_placed_files(tree.record(), "k", tree.files, {}));
  EXPECT_TRUE(placed_record_exists(tree.record()));
  const std::string bytes = TempDir::read(tree.record());
  // One byte short, one byte too many, and a lone line in place of the whole record: each must
  // give no check at all, not a partial one.
  for (const std::string& damaged : {bytes.substr(0, bytes.size() - 1), bytes + "x", std::string("varu placed files 0\n")}) {
    tree.dir.write("install-files", damaged);
    EXPECT_FALSE(check_placed_files(tree.record()));
  }

  // A record names only files that exist: one that can't be looked up fails
  // the recording, and the old record stays as it was.
  tree.dir.write("install-files", bytes);
  std::vector<std::string> more = tree.files;
  // Its folder exists, so the look-up fails on the file itself.
  more.push_back((tree.dir / "objects/00/absent").string());
  EXPECT_FALSE(record_placed_files(tree.record(), "other", more, {}));
  auto check = check_placed_files(tree.record());
  ASSERT_TRUE(check);
  EXPECT_EQ(check->key, "k");
}

}  // namespace
}  // namespace varu::game
