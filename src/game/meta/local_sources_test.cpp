/*
 * Checks the search lists and the candidate lookups against folders made in a temporary directory.
 * The fixture points `HOME` and `XDG_DATA_HOME` into that directory, a test creates the launcher
 * folders it needs, and only then calls `local_sources` with a data root. That overload gives
 * lists for the environment and folders of the moment, whereas the process-wide list would keep
 * its first result for every later test. Expected paths are spelled as base folder plus suffix,
 * because entries are stored as built and not canonical.
 */
#include "game/meta/local_sources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// Makes the parent folders first, since opening an output stream creates none. The stream is a
// temporary, so the content is flushed and the file closed when the call returns.
void put(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << content;
}

// A fake home with the environment pointed at it; the launcher's own data
// folder lies outside the home unless a test puts it inside.
class LocalStores : public ::testing::Test {
 protected:
  // Clears the switch too, as a value set in the shell that runs the tests would empty every list.
  LocalStores() {
    fs::create_directories(home());
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data().c_str(), 1);
    ::unsetenv("VARU_NO_LOCAL_SOURCES");
  }
  ~LocalStores() override { ::unsetenv("VARU_NO_LOCAL_SOURCES"); }
  fs::path home() const { return dir_ / "home"; }
  // Equals the fallback home/.local/share, so the data folder is the same whether it comes from
  // `XDG_DATA_HOME` or from the home folder.
  fs::path data() const { return dir_ / "home/.local/share"; }
  // Only a path: the fixture doesn't create the folder, so these calls also cover a data root that
  // doesn't exist yet.
  fs::path own() const { return dir_ / "varu"; }
  // Makes the given folders below `root`.
  static void folders(const fs::path& root, const std::vector<std::string>& subs) {
    for (const auto& sub : subs) fs::create_directories(root / sub);
  }
  static void official(const fs::path& root) {
    folders(root, {"libraries", "assets/objects", "assets/log_configs", "versions"});
  }

  // Initialised before the constructor's body runs, which already needs it through `home()` and
  // `data()`.
  varu::testing::TempDir dir_;
};

// Each launcher gets a different set of folders, so an entry in the wrong list or at the wrong
// place shows up in one of the five comparisons.
TEST_F(LocalStores, EachLauncherFillsItsListsInSearchOrder) {
  official(home() / ".minecraft");
  folders(data() / "PrismLauncher", {"libraries", "assets/objects"});
  folders(home() / ".var/app/org.polymc.PolyMC/data/PolyMC", {"libraries"});
  // The Modrinth App keeps its logging configurations directly under the root.
  folders(data() / "ModrinthApp/meta", {"libraries", "assets/objects", "log_configs", "versions"});
  official(home() / "Documents/curseforge/minecraft/Install");
  // A file where a folder is expected is skipped.
  folders(data() / "multimc", {"assets"});
  // With this file and an `assets` folder that has no `objects`, the multimc root adds to no list.
  put(data() / "multimc/libraries", "not a folder");

  const LocalSources s = local_sources(own());
  const fs::path mc = home() / ".minecraft";
  const fs::path mr = data() / "ModrinthApp/meta";
  const fs::path cf = home() / "Documents/curseforge/minecraft/Install";
  // The outer parentheses keep the commas of the braced list from being taken as separate macro
  // arguments.
  EXPECT_EQ(s.libraries, (Paths{mc / "libraries", mr / "libraries", cf / "libraries"}));
  EXPECT_EQ(s.mmc_libraries, (Paths{data() / "PrismLauncher/libraries",
                                    home() / ".var/app/org.polymc.PolyMC/data/PolyMC/libraries"}));
  // Asset objects have one list for both families: Prism's folder comes second here, although its
  // libraries are kept apart in `mmc_libraries`.
  EXPECT_EQ(s.asset_objects, (Paths{mc / "assets/objects", data() / "PrismLauncher/assets/objects",
                                    mr / "assets/objects", cf / "assets/objects"}));
  EXPECT_EQ(s.log_configs, (Paths{mc / "assets/log_configs", mr / "log_configs", cf / "assets/log_configs"}));
  EXPECT_EQ(s.versions, (Paths{mc / "versions", mr / "versions", cf / "versions"}));
}

TEST_F(LocalStores, NothingInstalledGivesEmptyLists) {
  EXPECT_EQ(local_sources(own()), LocalSources{});
  // A Modrinth App root whose logging configurations sit in the official
  // place adds none.
  folders(data() / "ModrinthApp/meta", {"assets/log_configs"});
  EXPECT_TRUE(local_sources(own()).log_configs.empty());
}

TEST_F(LocalStores, TheSwitchTurnsEveryListOff) {
  official(home() / ".minecraft");
  const struct {
    const char* value;
    bool searched;
  } cases[] = {{"1", false}, {"yes", false}, {"00", false}, {"0", true}, {"", true}, {nullptr, true}};
  // Unset, empty and exactly "0" leave the search on; anything else turns it off, even "00". Each
  // case sets or clears the variable itself, so the order of the cases doesn't matter.
  for (const auto& c : cases) {
    if (c.value != nullptr) {
      ::setenv("VARU_NO_LOCAL_SOURCES", c.value, 1);
    } else {
      ::unsetenv("VARU_NO_LOCAL_SOURCES");
    }
    EXPECT_EQ(local_sources(own()).libraries.empty(), !c.searched) << (c.value ? c.value : "(unset)");
  }
}

// Two official roots exist, and each case moves the data folder so that one of them, or neither,
// has to drop out. The last case fails if paths are compared as text, since ".minecraft" is a
// prefix of ".minecraft2".
TEST_F(LocalStores, OurOwnDataFolderNeverCounts) {
  official(home() / ".minecraft");
  official(data() / ".minecraft");
  const struct {
    std::string what;
    fs::path own;
    Paths libraries;
  } cases[] = {
      // Inside the home folder's .minecraft, or equal to it: that root holds
      // our folder and is left out.
      {"inside .minecraft", home() / ".minecraft/varu", {data() / ".minecraft/libraries"}},
      {"equal to .minecraft", home() / ".minecraft/", {data() / ".minecraft/libraries"}},
      // A root inside our data folder is left out as well.
      {"holding the data .minecraft", data(), {home() / ".minecraft/libraries"}},
      // Only whole components count.
      {"a sibling with a longer name", home() / ".minecraft2", {home() / ".minecraft/libraries",
                                                                  data() / ".minecraft/libraries"}},
  };
  for (const auto& c : cases) {
    // Unlike `own()`, these data folders exist when the lists are built.
    fs::create_directories(c.own);
    EXPECT_EQ(local_sources(c.own).libraries, c.libraries) << c.what;
  }
}

TEST_F(LocalStores, LinkedRootsAndEqualPaths) {
  official(dir_ / "elsewhere/mc");
  // Creating a link doesn't create its parent folder, and the fixture has made only the home
  // folder itself.
  fs::create_directories(data());
  fs::create_symlink(dir_ / "elsewhere/mc", home() / ".minecraft");
  // Both roots resolve to one folder: entries compare as written, so both stay.
  fs::create_symlink(dir_ / "elsewhere/mc", data() / ".minecraft");
  // A dangling link is no root.
  fs::create_symlink(dir_ / "gone", data() / "PrismLauncher");
  const LocalSources s = local_sources(own());
  // The entries keep the link's path and not the folder it leads to.
  EXPECT_EQ(s.versions, (Paths{home() / ".minecraft/versions", data() / ".minecraft/versions"}));
  EXPECT_TRUE(s.mmc_libraries.empty());

  Paths list;
  add_existing_folder(list, dir_ / "elsewhere/mc/libraries");
  // The standard library counts a trailing slash as an extra empty component, so a plain path
  // comparison would take this for a new entry. A doubled slash, as in the next call, makes no
  // such component.
  add_existing_folder(list, dir_ / "elsewhere/mc/libraries/");
  add_existing_folder(list, fs::path((dir_ / "elsewhere").string() + "//mc/libraries"));
  add_existing_folder(list, dir_ / "elsewhere/mc/missing");
  EXPECT_EQ(list, Paths{dir_ / "elsewhere/mc/libraries"});
}

// The files must be in place before the lists are built, because only existing folders enter them;
// `put` makes those folders along the way.
TEST_F(LocalStores, LookupsFindFilesInAFixtureMinecraftFolder) {
  const fs::path mc = home() / ".minecraft";
  const std::string lib = "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar";
  put(mc / "libraries" / lib, "jar");
  put(mc / "versions/1.20.1/1.20.1.jar", "client");
  const std::string hash = "ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12";
  put(mc / "assets/objects/ab" / hash, "object");
  put(data() / "PrismLauncher/libraries/com/mojang/minecraft/1.19.4/minecraft-1.19.4-client.jar",
                                "prism client");

  const LocalSources s = local_sources(own());
  // Gives an empty path when no candidate exists, which equals none of the expected paths and so
  // fails the check.
  auto first_existing = [](const Paths& candidates) {
    for (const fs::path& p : candidates)
      if (fs::is_regular_file(p)) return p;
    return fs::path();
  };
  EXPECT_EQ(first_existing(library_local_candidates(s, lib, "org.lwjgl:lwjgl:3.3.3")), mc / "libraries" / lib);
  EXPECT_EQ(first_existing(game_jar_local_candidates(s, "1.20.1")), mc / "versions/1.20.1/1.20.1.jar");
  // No version folder holds 1.19.4, so the `versions` candidate misses and the one under
  // `mmc_libraries` is found.
  EXPECT_EQ(first_existing(game_jar_local_candidates(s, "1.19.4")),
            data() / "PrismLauncher/libraries/com/mojang/minecraft/1.19.4/minecraft-1.19.4-client.jar");
  EXPECT_EQ(first_existing(local_asset_copies(s.asset_objects, hash)), mc / "assets/objects/ab" / hash);
}

}  // namespace
}  // namespace varu::game
