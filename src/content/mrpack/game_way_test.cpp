/*
 * Plants a real folder tree with links for each case, asks `find_game_file` for a file in it, and
 * compares the place, or the reason for having none. Each tree is planted before the game folder
 * is opened, and the file is looked up twice, first without making folders and then with making
 * them. The whole table runs once with the default resolution and once with the walk forced, so
 * both have to give the same answers.
 */
#include "content/mrpack/game_way.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// The ways a game folder may hold to "config/x.toml" (and one deeper),
// each found by the openat2 resolution and by the walk one part at a time.
TEST(FindGameFile, ALinkInsideIsFollowedAndOneOutOrToNothingGivesNoPlace) {
  // `no_place` decides which fields count: with a reason set, `reached` is not looked at; without
  // one, `part` stays empty and is still compared.
  struct Case {
    const char* what;
    std::function<void(const fs::path& game, const fs::path& outside)> plant;
    std::string relative;
    std::optional<NoPlace> no_place;
    std::string part;     // the part at fault
    std::string reached;  // with a place: the file's folder, from the game folder
  };
  const std::vector<Case> cases = {
      {"plain folders", [](const fs::path& g, const fs::path&) { fs::create_directories(g / "config"); },
       "config/x.toml", std::nullopt, "", "config"},
      {"a missing folder is made", [](const fs::path&, const fs::path&) {}, "config/deep/x.toml", std::nullopt, "",
       "config/deep"},
      {"a relative link inside",
       [](const fs::path& g, const fs::path&) {
         fs::create_directories(g / "shared");
         fs::create_directory_symlink("shared", g / "config");
       },
       "config/x.toml", std::nullopt, "", "shared"},
      {"an absolute link inside, then a relative one in it",
       [](const fs::path& g, const fs::path&) {
         // The absolute link turns `config` into `a`, and the relative `real` is read from the
         // folder holding that link, so `config/inner` ends at `a/real`.
         fs::create_directories(g / "a/real");
         fs::create_directory_symlink("real", g / "a/inner");
         fs::create_directory_symlink(g / "a", g / "config");
       },
       "config/inner/x.toml", std::nullopt, "", "a/real"},
      {"an absolute link by the game folder's resolved path",
       [](const fs::path& g, const fs::path&) {
         // The canonical path differs from `g` when a folder above the game folder is itself a
         // link.
         fs::create_directories(g / "shared");
         fs::create_directory_symlink(fs::canonical(g) / "shared", g / "config");
       },
       "config/x.toml", std::nullopt, "", "shared"},
      {"a link inside to a missing folder, nothing made there",
       [](const fs::path& g, const fs::path&) { fs::create_directory_symlink("gone/config", g / "config"); },
       "config/x.toml", NoPlace::Dangling, "config", ""},
      {"an absolute link out",
       [](const fs::path& g, const fs::path& o) { fs::create_directory_symlink(o, g / "config"); }, "config/x.toml",
       NoPlace::LeadsOut, "config", ""},
      {"a relative link out by ..",
       [](const fs::path& g, const fs::path&) { fs::create_directory_symlink("../outside", g / "config"); },
       "config/x.toml", NoPlace::LeadsOut, "config", ""},
      {"a link out deeper on the way",
       [](const fs::path& g, const fs::path& o) {
         // `config` is a true folder here, so the part at fault is `config/deep` and not `config`.
         fs::create_directories(g / "config");
         fs::create_directory_symlink(o, g / "config/deep");
       },
       "config/deep/x.toml", NoPlace::LeadsOut, "config/deep", ""},
      {"a loop of links",
       [](const fs::path& g, const fs::path&) {
         fs::create_directory_symlink("b", g / "config");
         fs::create_directory_symlink("config", g / "b");
       },
       "config/x.toml", NoPlace::LeadsOut, "config", ""},
      {"a file where a folder is needed",
       [](const fs::path& g, const fs::path&) { std::ofstream(g / "config") << "a file"; }, "config/x.toml",
       NoPlace::FileInTheWay, "config", ""},
  };
  for (const bool walk : {false, true}) {
    // Held in an optional so that the forcing object exists in the second round alone and spans
    // all its cases.
    std::optional<core::testing::ForceBeneathWalk> forced;
    if (walk) forced.emplace();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (walk ? " (walked)" : ""));
      TempDir dir;
      const fs::path game = dir / "game", outside = dir / "outside";
      fs::create_directories(game);
      fs::create_directories(outside);
      c.plant(game, outside);
      const auto root = core::FolderHandle::open(game);
      ASSERT_TRUE(root);
      // This lookup comes first because the next one makes folders: in the other order it would
      // find nothing missing. For `config/deep/x.toml` in an empty game folder it must still
      // succeed and give no reason, as a missing folder is not a fault.
      const auto looked = find_game_file(*root, c.relative, false);
      ASSERT_TRUE(looked) << looked.error().to_string();
      const auto found = find_game_file(*root, c.relative, true);
      ASSERT_TRUE(found) << found.error().to_string();
      EXPECT_EQ(found->no_place, c.no_place);
      EXPECT_EQ(looked->no_place, c.no_place);
      EXPECT_EQ(found->part, c.part);
      if (c.no_place) {
        EXPECT_FALSE(found->place);
        EXPECT_FALSE(found->why.empty());
      } else {
        ASSERT_TRUE(found->place);
        // The folder is compared with its links resolved: `shared`, not the `config` that was
        // asked for.
        EXPECT_EQ(found->place->dir_relative, fs::path(c.reached));
        EXPECT_EQ(found->place->name, "x.toml");
      }
      // Nothing is ever made outside, nor where a link to nothing leads.
      EXPECT_TRUE(fs::is_empty(outside));
      EXPECT_FALSE(fs::exists(fs::symlink_status(game / "gone")));
    }
  }
}

}  // namespace
}  // namespace varu::content
