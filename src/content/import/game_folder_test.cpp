/*
 * Builds small game folders in a temporary place and checks what is read from them without
 * launcher data. File times decide between worlds and between versions, so the tests set them
 * explicitly after writing, relative to one fixed second. Most reads go through a helper that
 * compares the tree before and after.
 */
#include "content/import/game_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/import_fixtures.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using game::Loader;
using namespace varu::testing;

// The base for all set file times; offsets from it make one file newer or older than another
// without relying on the clock.
constexpr std::int64_t kT = 1'700'000'000;

// Reads the folder and proves the read left the tree as it was.
std::optional<ImportedInstance> read_unchanged(const fs::path& folder) {
  const TreeState before = tree_state(folder);
  auto r = read_game_folder_record(folder);
  EXPECT_EQ(tree_state(folder), before);
  return r;
}

TEST(GameFolder, RecognisesAndNames) {
  TempDir dir;
  // A config folder is not among the markers, so this folder isn't recognised even though it
  // exists.
  fs::create_directories(dir / "empty" / "config");
  EXPECT_EQ(read_unchanged(dir / "empty"), std::nullopt);
  EXPECT_EQ(read_game_folder(dir / "missing"), std::nullopt);

  set_mtime(put_file(dir / "Only Options" / "options.txt", "fov:1\n"), kT);
  const auto r = read_unchanged(dir / "Only Options");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Only Options");
  EXPECT_EQ(r->kind, ImportKind::Folder);
  EXPECT_EQ(r->source_id, "folder");
  // The key is the resolved path, which can differ from the given one when the temporary folder
  // lies behind a link.
  EXPECT_EQ(r->folder_key, fs::canonical(dir / "Only Options").string());
  EXPECT_EQ(r->game_version, std::nullopt);
  EXPECT_EQ(r->last_played, kT);
  EXPECT_EQ(r->loader, std::nullopt);
  // Without a mods folder the count is absent, not zero.
  EXPECT_EQ(r->mods_count, std::nullopt);

  for (const char* name : {".minecraft", "minecraft"}) {
    fs::create_directories(dir / name / "saves");
    const auto source = read_game_folder(dir / name);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->name, "Minecraft folder");
    EXPECT_EQ(source->kind, ImportKind::Folder);
    ASSERT_EQ(source->instances.size(), 1u);
    EXPECT_EQ(source->instances[0].name, "Minecraft folder");
  }
  fs::create_directories(dir / "trail" / "resourcepacks");
  // The trailing separator must not leave the name empty.
  EXPECT_EQ(read_unchanged(dir.path() / "trail/")->name, "trail");
}

TEST(GameFolder, VersionAndLastPlayedFromTheNewestWorld) {
  TempDir dir;
  const fs::path game = dir / "game";
  set_mtime(put_file(game / "options.txt", "x"), kT - 500);
  // The newer level.dat wins even though the older one says it was played later.
  write_level_dat(game / "saves" / "Old" / "level.dat", "1.19.4", (kT + 9000) * 1000);
  // A hundred seconds older by file time, although the time stored inside is 9000 seconds later
  // than the base.
  set_mtime(game / "saves" / "Old" / "level.dat", kT - 100);
  // The extra 999 milliseconds have to be cut off, not rounded up to the next second.
  write_level_dat(game / "saves" / "New" / "level.dat", "1.20.1", kT * 1000 + 999);
  set_mtime(game / "saves" / "New" / "level.dat", kT);
  // A world folder without level.dat must not disturb the choice.
  fs::create_directories(game / "saves" / "no level");
  // This version is present from the start but loses to the world's 1.20.1; it shows up once the
  // world names none.
  write_version_json(game, "1.18.2", R"({"id":"1.18.2"})");
  auto r = read_unchanged(game);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->game_version, "1.20.1");
  EXPECT_EQ(r->last_played, kT);

  // Without LastPlayed or Version, the world's file time and the versions folder tell.
  write_level_dat(game / "saves" / "New" / "level.dat", std::nullopt, std::nullopt);
  // Writing the file again gave it the current time, so it has to be set anew.
  set_mtime(game / "saves" / "New" / "level.dat", kT + 10);
  r = read_unchanged(game);
  EXPECT_EQ(r->game_version, "1.18.2");
  EXPECT_EQ(r->last_played, kT + 10);

  // 1 KiB of garbage in the newest world: options.txt and versions take over.
  put_file(game / "saves" / "New" / "level.dat", std::string(1024, '\x5A'));
  set_mtime(game / "saves" / "New" / "level.dat", kT + 20);
  r = read_unchanged(game);
  EXPECT_EQ(r->game_version, "1.18.2");
  // The time is that of options.txt. The older world is still readable, but it doesn't step in for
  // the damaged one.
  EXPECT_EQ(r->last_played, kT - 500);
}

TEST(GameFolder, ReadsALevelDatFromAnotherWriter) {
  TempDir dir;
  const fs::path game = dir / "game";
  // The other tests read files made by this project's own helper; a second writer guards against
  // both sides sharing the same mistake.
  ASSERT_TRUE(write_level_dat_with_peer(game / "saves" / "W" / "level.dat", "1.20.4", 1'712'345'678'901));
  const auto r = read_unchanged(game);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->game_version, "1.20.4");
  EXPECT_EQ(r->last_played, 1'712'345'678);
}

TEST(GameFolder, NewestVanillaVersion) {
  TempDir dir;
  const fs::path game = dir / "game";
  fs::create_directories(game / "mods");
  write_version_json(game, "1.20.1", R"({"id":"1.20.1"})");
  set_mtime(game / "versions/1.20.1/1.20.1.json", kT);
  // It is 100 seconds newer than 1.20.1, but inheritsFrom rules it out, so the older vanilla
  // version wins.
  write_version_json(game, "fabric-loader-0.15.7-1.20.1", R"({"id":"f", "inheritsFrom": "1.20.1"})");
  set_mtime(game / "versions/fabric-loader-0.15.7-1.20.1/fabric-loader-0.15.7-1.20.1.json", kT + 100);
  // A version folder without its JSON file is skipped.
  fs::create_directories(game / "versions" / "broken");
  EXPECT_EQ(read_unchanged(game)->game_version, "1.20.1");

  // Equal times: the greater id.
  write_version_json(game, "1.19", R"({"id":"1.19"})");
  set_mtime(game / "versions/1.19/1.19.json", kT);
  // Both files have the same time, so the ids are compared as text, and 1.20.1 is greater than
  // 1.19.
  EXPECT_EQ(read_unchanged(game)->game_version, "1.20.1");
  EXPECT_EQ(vanilla_version_entry(game / "versions" / "1.19"), (std::pair<std::int64_t, std::string>{kT, "1.19"}));
  EXPECT_EQ(vanilla_version_entry(game / "versions" / "broken"), std::nullopt);
}

TEST(GameFolder, GuessesTheLoaderFromMostJars) {
  const std::string quilt = "quilt.mod.json", fabric = "fabric.mod.json", neo = "META-INF/neoforge.mods.toml",
                    forge = "META-INF/mods.toml", old_forge = "mcmod.info";
  // The first case ties at three: mods.toml twice and mcmod.info once add up to Forge, which beats
  // three Fabric jars. Further cases cover the other ties, and jars with two markers, which count
  // for the first one in the table alone.
  const struct {
    std::vector<std::vector<std::string>> jars;
    std::optional<Loader> loader;
  } cases[] = {
      {{{fabric}, {fabric}, {fabric}, {forge}, {forge}, {old_forge}}, Loader::Forge},
      {{{fabric}, {fabric}, {fabric}, {quilt}, {quilt}, {quilt}}, Loader::Quilt},
      {{{neo, forge}}, Loader::NeoForge},
      {{{neo}, {forge}, {quilt}}, Loader::Forge},
      {{{neo}, {fabric}}, Loader::NeoForge},
      {{{fabric}, {fabric}, {quilt}}, Loader::Fabric},
      {{{quilt, fabric}}, Loader::Quilt},
      {{{"META-INF/MANIFEST.MF"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path game = dir / "game";
    for (std::size_t i = 0; i < c.jars.size(); ++i)
      write_mod_jar(game / "mods" / ("m" + std::to_string(i) + ".jar"), c.jars[i]);
    const auto r = read_unchanged(game);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->loader ? std::optional(r->loader->loader) : std::nullopt, c.loader) << c.jars.size();
    // The markers name a loader but no version, so a guess must leave the version open.
    if (r->loader) {
      EXPECT_EQ(r->loader->version, std::nullopt);
    }
    // Jars without a known marker still count as mods.
    EXPECT_EQ(r->mods_count, c.jars.size());
  }
}

// The number of mods and the loader guess follow different rules for which files in the folder
// they take.
TEST(GameFolder, OnlyLowerCaseJarsAreLookedInto) {
  TempDir dir;
  const fs::path game = dir / "game";
  // This file and the next carry Forge markers. Were they opened, Forge would lead Fabric by two
  // to one, and the expectation below would fail.
  write_mod_jar(game / "mods" / "Sodium.JAR", {"META-INF/mods.toml"});
  write_mod_jar(game / "mods" / "iris.jar.disabled", {"META-INF/mods.toml"});
  write_mod_jar(game / "mods" / "lithium.jar", {"fabric.mod.json"});
  // Can't be opened as an archive, so it is skipped for the loader but still counted.
  put_file(game / "mods" / "broken.jar", "not a zip");
  // Five hundred jars without a marker must not outvote the single one that has one.
  for (int i = 0; i < 500; ++i) write_mod_jar(game / "mods" / ("plain" + std::to_string(i) + ".jar"), {});
  const auto r = read_unchanged(game);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->loader, (ImportedLoader{Loader::Fabric, std::nullopt}));
  // The 500 plain jars and the four files above, the disabled and the broken one included.
  EXPECT_EQ(r->mods_count, 504u);
}

}  // namespace
}  // namespace varu::content
