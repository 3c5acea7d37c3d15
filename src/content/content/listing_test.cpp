/*
 * Checks the content listing from jar files down to the exact JSON text. One test runs
 * content_list over real archives, another feeds content_items a handmade index and scan, and the
 * rest cover when the index is saved, lowercasing, and a full set of members against a committed
 * sample. Expected JSON is compared as text, so key order and left-out keys are checked too.
 */
#include "content/content/listing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "content/content/instance_test_support.h"
#include "content/content/jar_test_support.h"
#include "core/json/sample_file_test_support.h"
#include "core/json/writer.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// NeoForge, so that a Fabric mod doesn't fit unless a connector mod is present.
struct Instance : testing::TestInstance {
  Instance() : TestInstance(game::Loader::NeoForge) {}
};

std::vector<std::string> names(const std::vector<ContentItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name + "|" + i.file);
  return out;
}

TEST(ContentListing, ItemsNamedSortedAndChecked) {
  Instance in;
  testing::write_jar(in.path("mods/fab.jar"), {{"fabric.mod.json", R"({"id":"fab","name":"Zeta","version":"1"})"}});
  testing::write_jar(in.path("mods/neo.jar"), {{"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"n\"\ndisplayName=\"alpha\"\n"}});
  testing::write_jar(in.path("mods/neo2.jar"), {{"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"m\"\ndisplayName=\"Alpha\"\n"}});
  // Not an archive, so there is no metadata: the name comes from the file with both suffixes taken
  // off, and no fit is checked.
  in.dir.write("instances/i/minecraft/mods/sodium-fabric-0.5.8.jar.disabled", "not a zip");
  auto items = content_list(in.target, ContentFolder::Mods);
  ASSERT_TRUE(items) << items.error().to_string();
  // "alpha" and "Alpha" share one sort key, so the file name decides: neo.jar comes before
  // neo2.jar because '.' (0x2E) is below '2' (0x32). Zeta comes last although 'Z' is below 'a' in
  // bytes.
  EXPECT_EQ(names(*items), (std::vector<std::string>{"alpha|neo.jar", "Alpha|neo2.jar",
                                                     "sodium-fabric-0.5.8|sodium-fabric-0.5.8.jar.disabled", "Zeta|fab.jar"}));
  const ContentItem& zeta = items->back();
  ASSERT_TRUE(std::holds_alternative<MetaNotForLoader>(zeta.issue));
  const ContentItem& sodium = (*items)[2];
  EXPECT_FALSE(sodium.enabled);
  EXPECT_TRUE(std::holds_alternative<MetaFits>(sodium.issue));
  // The size is read from disk because the test doesn't fix the archive's length. Members that are
  // unset here, such as sha1 and update, have no key.
  EXPECT_EQ(*core::json::write_compact(content_item_json(zeta), "t"),
            R"({"file":"fab.jar","kind":"mod","enabled":true,"name":"Zeta","version":"1","sizeBytes":)" +
                std::to_string(fs::file_size(in.path("mods/fab.jar"))) +
                R"(,"issue":{"code":"loader","madeFor":["fabric"],"loader":"neoforge"}})");
  // The index was written with the refresh.
  const Index index = load_content_index(content_index_path(in.target.meta_dir));
  EXPECT_EQ(index.files.size(), 4u);

  // A connector mod lets NeoForge run the Fabric mod.
  testing::write_jar(in.path("mods/connector.jar"), {{"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"connector\"\n"}});
  // The fit is worked out anew on each listing, so adding one jar changes the verdict on the
  // untouched fab.jar.
  items = content_list(in.target, ContentFolder::Mods);
  ASSERT_TRUE(items);
  for (const auto& i : *items) EXPECT_TRUE(std::holds_alternative<MetaFits>(i.issue)) << i.file;
}

TEST(ContentListing, LinksUpdatesIconsAndPacks) {
  Instance in;
  const TempDir& dir = in.dir;
  Index index;
  IndexEntry linked;
  // There is no name, so the link's title is used, and gone.png is never written to the icon
  // folder, so iconPath is left out.
  linked.meta = FileMeta{.icon = "gone.png"};
  linked.modrinth = Identified{.project_id = "P", .version_id = "V", .slug = "s", .title = "Linked Title", .version_number = "2.1"};
  // Checked, but with nothing in available, so it must come out as "update":null.
  linked.update = CheckedUpdate{.checked_at = 9};
  index.files["mods/l.jar"] = linked;
  IndexEntry newer;
  newer.meta = FileMeta{.name = "Meta Name", .icon = "here.png"};
  // The metadata name wins over this title. The metadata has no version, though, so the link's
  // empty version number gives "version":"".
  newer.modrinth = Identified{.project_id = "Q", .version_id = "W", .title = "Ignored"};
  newer.update = CheckedUpdate{.checked_at = 9, .available = UpdateRef{"X", "3.0"}};
  newer.sha1 = "abc";
  index.files["mods/n.jar"] = newer;
  dir.write("cache/icons/here.png", "png");
  // None of these jars exist on disk. u.jar has no index entry either, so it shows just what the
  // scan knows, with the name cut to "u".
  const std::vector<FolderItem> scan{
      {.name = "l.jar", .key = "mods/l.jar", .size = 1},
      {.name = "n.jar", .key = "mods/n.jar", .size = 2},
      {.name = "u.jar", .key = "mods/u.jar", .size = 3},
  };
  const auto items = content_items(in.target, index, scan, ContentFolder::Mods);
  ASSERT_EQ(items.size(), 3u);
  const auto json = [](const ContentItem& i) { return *core::json::write_compact(content_item_json(i), "t"); };
  EXPECT_EQ(json(items[0]), R"({"file":"l.jar","kind":"mod","enabled":true,"name":"Linked Title","version":"2.1",)"
                            R"("sizeBytes":1,"modrinth":{"projectId":"P","versionId":"V","slug":"s"},"update":null})");
  EXPECT_EQ(json(items[1]), R"({"file":"n.jar","kind":"mod","enabled":true,"name":"Meta Name","version":"",)"
                            R"("iconPath":")" + (dir / "cache/icons/here.png").string() +
                                R"(","sizeBytes":2,"sha1":"abc","modrinth":{"projectId":"Q","versionId":"W"},)"
                                R"("update":{"versionId":"X","versionNumber":"3.0"}})");
  EXPECT_EQ(json(items[2]), R"({"file":"u.jar","kind":"mod","enabled":true,"name":"u","sizeBytes":3})");

  // A resource pack never carries an issue, whatever formats it names.
  Index packs;
  // Fabric alone would be an issue for a mod on this NeoForge instance, but the fit is only worked
  // out for the mods folder.
  packs.files["resourcepacks/p.zip"].meta = FileMeta{.formats = {MetaFormat::Fabric}};
  const auto pack_items = content_items(in.target, packs, {{.name = "p.zip", .key = "resourcepacks/p.zip"}},
                                        ContentFolder::ResourcePacks);
  EXPECT_EQ(json(pack_items[0]), R"({"file":"p.zip","kind":"resourcepack","enabled":true,"name":"p","sizeBytes":0})");
}

TEST(ContentListing, AnEmptyFolderWritesNothingUnlessEntriesWentAway) {
  Instance in;
  const fs::path index_path = content_index_path(in.target.meta_dir);
  // Nothing scanned and nothing in the index means no change, so the index file must not be
  // created.
  auto none = content_list(in.target, ContentFolder::ShaderPacks);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(fs::exists(index_path));
  Index index;
  // An entry without a file is dropped by the refresh, which counts as a change and forces a save,
  // leaving an empty files object.
  index.files["mods/gone.jar"] = {};
  ASSERT_TRUE(write_content_index(index, index_path));
  ASSERT_TRUE(content_list(in.target, ContentFolder::Mods));
  EXPECT_EQ(TempDir::read(index_path), R"({"format":1,"files":{}})");
}

TEST(ContentListing, LowercaseIsUnicode) {
  EXPECT_EQ(unicode_lower("ÉCOLE Zeta"), "école zeta");
  // The byte 0xFF never occurs in valid UTF-8, so it is kept and the A after it is still lowered.
  // The literals are split because "\xFFA" would read as one hex escape.
  EXPECT_EQ(unicode_lower("\xFF" "A"), "\xFF" "a");
}

// Items with every member the front end may get, held to the committed
// bytes: authors and a description, both kinds of update, each issue.
TEST(ContentListing, ItemsWriteTheCommittedBytes) {
  const ContentItem full{.file = "a.jar.disabled",
                         .kind = ContentFolder::Mods,
                         .enabled = false,
                         .name = "Alpha",
                         .version = "1.0",
                         .authors = {"Ann", "Bob"},
                         .description = "Does things",
                         .icon_path = "/icons/a.png",
                         .size_bytes = 1234,
                         .sha1 = "abc",
                         .modrinth = ContentItemLink{"P", "V", "alpha"},
                         .update = std::optional<UpdateRef>(UpdateRef{"W", "2.0"}),
                         .issue = MetaOutsideVersions{{">=1.21", "<1.22"}, "1.20.1"}};
  ContentItem checked{.file = "b.zip", .kind = ContentFolder::ShaderPacks, .name = "Beta", .size_bytes = 5};
  // Assigning an empty inner optional sets the outer one, giving null; std::nullopt would clear
  // the outer one and drop the key.
  checked.update = std::optional<UpdateRef>();
  checked.issue = MetaNoLoader{};
  ContentItem other{.file = "c.jar", .name = "Gamma"};
  // With slug unset, the modrinth object has just the two ids.
  other.modrinth = ContentItemLink{"Q", "X", std::nullopt};
  other.issue = MetaNotForLoader{{game::Loader::Fabric, game::Loader::Quilt}, game::Loader::Forge};
  const std::vector<ContentItem> items{full, checked, other};
  const std::string text = core::json::json_array_of(items, content_item_json).dump(2);
  EXPECT_EQ(core::json::testing::committed_sample("src/content/content/testdata/content_items.json", text), text);
}

}  // namespace
}  // namespace varu::content
