/*
 * Writes small instance folders into a temporary directory, reads them back and compares the
 * records field by field. Most cases are tables of JSON text with expected values, run through
 * read_one, which rebuilds the folder for each row so that rows can't affect one another. Tree
 * snapshots around the reads prove that nothing on disk changes. The last test builds a whole root
 * to cover order, skipped entries and folders picked on their own.
 */
#include "content/import/curseforge.h"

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

// Takes the snapshot after writing the instance and before reading it, over the whole temporary
// directory, so a file created beside the instance would show up too.
ImportedInstance read_one(const TempDir& dir, const std::string& json) {
  fs::remove_all(dir / "CF");
  const fs::path inst = write_curseforge_instance(dir / "CF", "Pack", json);
  const TreeState before = tree_state(dir.path());
  ImportedInstance r = read_curseforge_instance(dir / "CF", inst, inst / "minecraftinstance.json");
  EXPECT_EQ(tree_state(dir.path()), before);
  return r;
}

TEST(CurseForge, GameVersionAndLoader) {
  TempDir dir;
  // An object fragment without outer braces, spliced into several rows. The neoforge entry comes
  // first but isn't primary, and fabric is a second primary, so getting forge 47.2.0 proves that
  // the first primary entry wins.
  const std::string primary_forge =
      R"("manifest": {"minecraft": {"version": "1.19.2", "modLoaders": [{"id": "neoforge-21.1.77", "primary": false}, {"id": "forge-47.2.0", "primary": true}, {"id": "fabric-0.15.7", "primary": true}]}})";
  // The rows mix camel, Pascal and snake case keys, and give the loader as a dashed name with or
  // without the game version, or as Maven text.
  const struct {
    std::string json;
    // An empty gameVersion gives none even though the spliced manifest says 1.19.2; a null
    // baseModLoader with no gameVersion lets the manifest supply both values.
    std::optional<std::string> version;
    // "forge:47" has a single colon, so the Maven text fails and the manifest's primary entry is
    // used. In the last row the key `ModLoaders` isn't taken for `modLoaders`, which leaves no
    // loader.
    std::optional<ImportedLoader> loader;
  } cases[] = {
      {R"({"gameVersion": "1.20.1", "baseModLoader": {"name": "forge-47.2.0"}})", "1.20.1",
       ImportedLoader{Loader::Forge, "47.2.0"}},
      {R"({"GameVersion": "1.20.1", "BaseModLoader": {"Name": "forge-1.20.1-47.2.0"}})", "1.20.1",
       ImportedLoader{Loader::Forge, "47.2.0"}},
      {R"({"game_version": "1.20.1", "base_mod_loader": {"MavenVersionString": "net.minecraftforge:forge:1.20.1-47.2.0"}})",
       "1.20.1", ImportedLoader{Loader::Forge, "47.2.0"}},
      {R"({"gameVersion": "1.20.1", "baseModLoader": {"maven_version_string": "net.fabricmc:fabric-loader:0.15.7:extra"}})",
       "1.20.1", ImportedLoader{Loader::Fabric, "0.15.7"}},
      {R"({"gameVersion": "1.20.1", "baseModLoader": {"mavenVersionString": "forge:47"}, )" + primary_forge + "}",
       "1.20.1", ImportedLoader{Loader::Forge, "47.2.0"}},
      {R"({"baseModLoader": null, )" + primary_forge + "}", "1.19.2", ImportedLoader{Loader::Forge, "47.2.0"}},
      {R"({"gameVersion": "", )" + primary_forge + "}", std::nullopt, std::nullopt},
      {R"({"manifest": null, "baseModLoader": {"name": "forge-47.2.0"}})", std::nullopt, std::nullopt},
      {R"({"gameVersion": "1.20.1", "manifest": {"minecraft": {"version": "1.20.1", "ModLoaders": [{"id": "forge-47.2.0", "primary": true}]}}})",
       "1.20.1", std::nullopt},
  };
  for (const auto& c : cases) {
    const ImportedInstance r = read_one(dir, c.json);
    EXPECT_EQ(r.status, ImportStatus::Ready) << c.json << " " << r.error.value_or("");
    EXPECT_EQ(r.game_version, c.version) << c.json;
    EXPECT_EQ(r.loader, c.loader) << c.json;
  }
}

TEST(CurseForge, PackTimesMemoryAndNames) {
  TempDir dir;
  // A project id counts as a number or as text, while zero, "0", empty text and a boolean mean no
  // pack. A file id counts only as a nonzero number: "789" as text keeps the pack but leaves its
  // version unset.
  const struct {
    std::string ids;
    std::optional<ManagedPack> pack;
  } packs[] = {
      {R"("projectID": 0, "fileID": 5)", std::nullopt},
      {R"("projectID": "0")", std::nullopt},
      {R"("projectId": "")", std::nullopt},
      {R"("projectID": true)", std::nullopt},
      {R"("ProjectID": 123456)", ManagedPack{"curseforge", "123456", std::nullopt}},
      {R"("project_id": "123456", "fileID": 0)", ManagedPack{"curseforge", "123456", std::nullopt}},
      {R"("projectID": 123456, "FileId": "789")", ManagedPack{"curseforge", "123456", std::nullopt}},
      {R"("projectID": 123456, "fileId": 4567890)", ManagedPack{"curseforge", "123456", "4567890"}},
  };
  for (const auto& c : packs) EXPECT_EQ(read_one(dir, "{" + c.ids + "}").managed_pack, c.pack) << c.ids;

  const struct {
    std::string json;
    // 03:04:05.678 at +01:00 is 02:04:05 UTC, which gives 1704161045 with the fraction dropped.
    // The epoch itself is zero seconds and so counts as never played.
    std::optional<std::int64_t> last_played;
    // The allocated 8192 applies only when the override is true, and -Xmx4G then replaces it with
    // 4096.
    std::optional<std::uint32_t> max_mb;
    // Outer blanks are trimmed and inner ones kept; a blank or absent name falls back to the
    // folder's name, "Pack".
    std::string name;
  } cases[] = {
      {R"({"lastPlayed": "2024-01-02T03:04:05.678+01:00", "name": " My  Pack "})", 1704161045, std::nullopt,
       "My  Pack"},
      {R"({"LastPlayed": "0001-01-01T00:00:00", "name": "   "})", std::nullopt, std::nullopt, "Pack"},
      {R"({"last_played": "1970-01-01T00:00:00Z"})", std::nullopt, std::nullopt, "Pack"},
      {R"({"lastPlayed": "yesterday"})", std::nullopt, std::nullopt, "Pack"},
      {R"({"isMemoryOverride": false, "allocatedMemory": 8192})", std::nullopt, std::nullopt, "Pack"},
      {R"({"IsMemoryOverride": true, "AllocatedMemory": 8192})", std::nullopt, 8192, "Pack"},
      {R"({"is_memory_override": true, "allocated_memory": 8192, "javaArgsOverride": "-Xmx4G -Dx=1"})", std::nullopt,
       4096, "Pack"},
  };
  for (const auto& c : cases) {
    const ImportedInstance r = read_one(dir, c.json);
    EXPECT_EQ(r.last_played, c.last_played) << c.json;
    EXPECT_EQ(r.memory_max_mb, c.max_mb) << c.json;
    // No row sets a minimum, so neither the override nor -Xmx may produce one.
    EXPECT_EQ(r.memory_min_mb, std::nullopt) << c.json;
    EXPECT_EQ(r.name, c.name) << c.json;
  }
  // The heap option moves into the memory fields and must not stay among the arguments as well.
  EXPECT_EQ(read_one(dir, R"({"javaArgsOverride": "-Xmx4G -Dx=1"})").jvm_args, std::vector<std::string>{"-Dx=1"});
}

// Pins the exact error texts, positions included, since they are stored in the record as they are.
TEST(CurseForge, DamagedFilesAreUnreadableRecords) {
  TempDir dir;
  const struct {
    std::string json;
    // The column is where parsing stopped: in the first row, column 20 is the closing quote of
    // "Name", which counts as a second `name` because spellings share one field. Empty text stops
    // at column 0.
    std::string error;
  } cases[] = {
      {R"({"name": "a", "Name": "b"})", "minecraftinstance.json: duplicate field `name` at line 1 column 20"},
      {R"({"gameVersion": 1})",
       "minecraftinstance.json: invalid type: integer `1`, expected a string at line 1 column 17"},
      {R"({"allocatedMemory": -1})",
       "minecraftinstance.json: invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"allocatedMemory": 4294967296})",
       "minecraftinstance.json: invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"baseModLoader": "forge"})",
       "minecraftinstance.json: invalid type: string \"forge\", expected struct BaseModLoader at line 1 column 25"},
      {R"({"manifest": {"minecraft": []}})",
       "minecraftinstance.json: invalid type: sequence, expected struct ManifestMinecraft at line 1 column 28"},
      {R"({"manifest": {"minecraft": {"modLoaders": [{"id": 1}]}}})",
       "minecraftinstance.json: invalid type: integer `1`, expected a string at line 1 column 51"},
      {R"({"manifest": 1})",
       "minecraftinstance.json: invalid type: integer `1`, expected struct Manifest at line 1 column 14"},
      {R"([])", "minecraftinstance.json: invalid type: sequence, expected struct Instance at line 1 column 1"},
      {"", "minecraftinstance.json: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    const ImportedInstance r = read_one(dir, c.json);
    EXPECT_EQ(r.status, ImportStatus::Unreadable) << c.json;
    EXPECT_EQ(r.error, c.error) << c.json;
    // The first row does hold a name, but a failed parse hands back no fields, so the folder's
    // name is used.
    EXPECT_EQ(r.name, "Pack");
    EXPECT_EQ(r.source_id, "Pack");
  }
  // 4294967295 is the largest value that fits 32 bits, one below the rejected row above. The
  // override must be on for it to reach the record.
  EXPECT_EQ(read_one(dir, R"({"allocatedMemory": 4294967295, "isMemoryOverride": true})").memory_max_mb, 4294967295u);
}

TEST(CurseForge, RootsAndPickedFolders) {
  TempDir dir;
  const fs::path root = dir / "curseforge" / "minecraft";
  // Nothing has been written yet, so `Instances` can't be listed and there is no source at all.
  EXPECT_EQ(read_curseforge_root(root, ""), std::nullopt);
  write_curseforge_instance(root, "Old", R"({"name": "Old", "lastPlayed": "2020-01-01T00:00:00Z"})");
  write_curseforge_instance(root, "New", R"({"name": "New", "lastPlayed": "2024-01-01T00:00:00Z"})");
  write_curseforge_instance(root, "Never", R"({"name": "Never"})");
  // Broken JSON must still be listed, as an unreadable record, while the "Empty" folder below has
  // no JSON file and is skipped.
  write_curseforge_instance(root, "Broken", "{");
  write_curseforge_instance(root, "Empty", std::nullopt);
  put_file(root / "Instances" / "file.txt", "x");
  put_file(root / "Instances" / "New" / "mods" / "a.jar", "x");
  const TreeState before = tree_state(dir.path());
  const auto source = read_curseforge_root(root, "");
  EXPECT_EQ(tree_state(dir.path()), before);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->name, "CurseForge");
  EXPECT_EQ(source->kind, ImportKind::CurseForge);
  EXPECT_EQ(source->path, root);
  std::vector<std::string> names;
  for (const ImportedInstance& r : source->instances) names.push_back(r.name);
  // Played instances come newest first, 2024 before 2020; the two without a time follow by name,
  // the broken one under its folder's name.
  EXPECT_EQ(names, (std::vector<std::string>{"New", "Old", "Broken", "Never"}));
  EXPECT_EQ(source->instances[0].mods_count, 1u);
  EXPECT_EQ(source->instances[0].game_dir, root / "Instances" / "New");

  // Written after the root was read, so it isn't among the names above. Picking the folder drops
  // the -javaagent argument with a notice and keeps the plain property.
  const ImportSource picked = read_curseforge_instance_folder(
      write_curseforge_instance(root, "Agent", R"({"javaArgsOverride": "-javaagent:/nowhere.jar -Da=1"})"));
  EXPECT_EQ(picked.path, root);
  ASSERT_EQ(picked.instances.size(), 1u);
  EXPECT_EQ(picked.instances[0].jvm_args, std::vector<std::string>{"-Da=1"});
  EXPECT_EQ(picked.instances[0].notices, std::vector<std::string>{"commands_not_imported"});
  // There aren't two levels above "/Pack", so the folder serves as its own root; it needn't exist
  // for a source to come back.
  EXPECT_EQ(read_curseforge_instance_folder("/Pack").path, fs::path("/Pack"));

  // `Instances` can be listed here but no entry holds the JSON file, which gives a source with no
  // instances instead of none.
  fs::create_directories(dir / "empty" / "Instances" / "folder");
  put_file(dir / "empty" / "Instances" / "file", "x");
  const auto empty = read_curseforge_root(dir / "empty", "CurseForge (Flatpak)");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->name, "CurseForge (Flatpak)");
  EXPECT_TRUE(empty->instances.empty());
}

}  // namespace
}  // namespace varu::content
