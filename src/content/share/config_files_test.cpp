/*
 * Checks which configuration files are offered for a share link and which picked ones are
 * accepted, on game folders built in a temporary directory. Some entries are links to files
 * outside the game folder, which must be neither listed nor read. The size cases sit at or just
 * past the limits, so a changed limit has to be followed here. Errors are compared by the code the
 * command layer gives them.
 */
#include "content/share/config_files.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;

std::string code_of(const core::CoreError& e) { return core::command_error_from_core(e).code; }

TEST(ShareConfigFilesTest, Listing) {
  varu::testing::TempDir dir;
  const fs::path game = dir / "game";
  dir.write("outside/secret.txt", "secret");
  dir.write("game/real-options.txt", "fov:0.5\n");
  // The listing follows this link: the size expected below is the 8 bytes of "fov:0.5\n", not that
  // of the link. "real-options.txt" itself isn't offered, as "options.txt" is the only file looked
  // for at the top.
  fs::create_symlink(game / "real-options.txt", game / "options.txt");
  dir.write("game/config/a.json", "{}");
  dir.write("game/config/sub/b.toml", "x=1");
  dir.write("game/config/big.json", std::string(70'000, 'x'));
  // The length is given because a string made from the literal alone would end at the NUL.
  dir.write("game/config/zero.json", std::string("a\0b", 3));
  // This file and the next are refused by the path rule, so they are missing from the expected
  // list rather than marked as refused.
  dir.write("game/config/run.sh", "echo");
  dir.write("game/config/steward/token.json", "t");
  dir.write("game/defaultconfigs/d.cfg", "d");
  fs::create_symlink(dir / "outside/secret.txt", game / "config/link.txt");
  fs::create_symlink(dir / "outside", game / "config/linked-folder");

  auto listed = list_config_files(game);
  ASSERT_TRUE(listed) << listed.error().to_string();
  // Refused files stay in the list with their reason, and neither link appears.
  EXPECT_EQ(*listed, (std::vector<ConfigFile>{{"options.txt", 8, std::nullopt},
                                              {"config/a.json", 2, std::nullopt},
                                              {"config/big.json", 70'000, "too_large"},
                                              {"config/sub/b.toml", 3, std::nullopt},
                                              {"config/zero.json", 3, "not_text"},
                                              {"defaultconfigs/d.cfg", 1, std::nullopt}}));
  // Without the folders: at most options.txt.
  EXPECT_TRUE(list_config_files(dir / "nothing").value().empty());
}

TEST(ShareConfigFilesTest, ListingKeepsTwoThousand) {
  varu::testing::TempDir dir;
  dir.write("game/options.txt", "o");
  // Starting at 10000 gives every number five digits, so byte order and number order agree.
  for (int i = 0; i < 2500; ++i) dir.write("game/config/f" + std::to_string(10000 + i) + ".txt", "x");
  auto listed = list_config_files(dir / "game");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2000u);
  EXPECT_EQ(listed->front().path, "options.txt");
  EXPECT_EQ((*listed)[1].path, "config/f10000.txt");
  // One place goes to "options.txt", leaving 1,999 for the folder: f10000 to f11998.
  EXPECT_EQ(listed->back().path, "config/f11998.txt");
}

TEST(ShareConfigFilesTest, Picking) {
  varu::testing::TempDir dir;
  const fs::path game = dir / "game";
  dir.write("outside/secret.txt", "secret");
  dir.write("game/options.txt", "fov:0.5\n");
  dir.write("game/config/a.json", "{}");
  dir.write("game/mods/a.jar", "jar");
  // One byte over the limit for a single file.
  dir.write("game/config/big.json", std::string(65'537, 'x'));
  // The byte 0xff never occurs in UTF-8, so this fails without any NUL.
  dir.write("game/config/bin.json", "\xff\xfe");
  fs::create_symlink(dir / "outside/secret.txt", game / "config/link.txt");
  fs::create_symlink(dir / "outside", game / "config/folder");
  // Each is exactly at the limit for one file, so only the total can refuse them: four make
  // 262,144 bytes, which still fits, and the fifth would make 327,680.
  for (int i = 0; i < 5; ++i) dir.write("game/config/full" + std::to_string(i) + ".txt", std::string(65'536, 'x'));

  auto files = read_picked_config_files(game, {"options.txt", "config/a.json"});
  ASSERT_TRUE(files);
  // The files come back in the set's order, with "options.txt" last.
  EXPECT_EQ(*files, (std::vector<SpecFile>{{"config/a.json", "{}"}, {"options.txt", "fov:0.5\n"}}));

  struct Case {
    std::set<std::string> picked;
    std::string code;
  };
  // The third path names an ordinary file reached through a linked folder, so checking only its
  // last component would let it in. The missing file passes the rule and the link check, and fails
  // at `stat`.
  const std::vector<Case> cases = {{{"mods/a.jar"}, "share_file_refused"},
                                   {{"config/link.txt"}, "share_file_refused"},
                                   {{"config/folder/secret.txt"}, "share_file_refused"},
                                   {{"config/big.json"}, "share_file_too_large"},
                                   {{"config/bin.json"}, "share_file_not_text"},
                                   {{"config/gone.json"}, "io"},
                                   {{"config/full0.txt", "config/full1.txt", "config/full2.txt", "config/full3.txt",
                                     "config/full4.txt"},
                                    "share_files_too_large"}};
  for (const auto& c : cases) {
    auto r = read_picked_config_files(game, c.picked);
    ASSERT_FALSE(r) << *c.picked.begin();
    EXPECT_EQ(code_of(r.error()), c.code) << *c.picked.begin();
  }
  // The path is in both the English message and the parameters.
  auto refused = read_picked_config_files(game, {"config/link.txt"});
  const auto e = core::command_error_from_core(refused.error());
  EXPECT_EQ(e.message, "config/link.txt can't go in a link: only text files of config/, defaultconfigs/ and options.txt can.");
  EXPECT_EQ(e.params, (core::Params{{"path", std::string("config/link.txt")}}));
  // The config folder itself may be a link, and so may options.txt.
  varu::testing::TempDir other;
  other.write("real/config/x.json", "1");
  other.write("real/o.txt", "o");
  // Only the folder is made; both entries in it are links, each the first component of its path,
  // which the link check skips.
  fs::create_directories(other / "game");
  fs::create_symlink(other / "real/config", other / "game/config");
  fs::create_symlink(other / "real/o.txt", other / "game/options.txt");
  EXPECT_TRUE(read_picked_config_files(other / "game", {"config/x.json", "options.txt"}));
}

}  // namespace
}  // namespace varu::content
