/*
 * Checks that the mod list follows `content.json` and not the folder. Each test fills an in-memory
 * index, saves it and scans; jars are written to disk just where declarations are expected.
 */
#include "content/content/mods_index.h"

#include <gtest/gtest.h>

#include "content/content/instance_test_support.h"
#include "content/content/jar_test_support.h"

namespace varu::content {
namespace {

struct Instance : testing::TestInstance {
  DeclarationContext context = declaration_cache_for_install(target.cache_dir, target.loader);
  Index index;

  // The fatal check leaves only this function, so a test goes on after a failed save.
  void save() { ASSERT_TRUE(write_content_index(index, content_index_path(target.meta_dir))); }
  // A failed scan is recorded as a test failure before the empty list is returned, so tests that
  // expect an empty list can't pass on an error.
  std::vector<ScannedMod> scan() const {
    auto mods = pack_mods_index(target, context);
    EXPECT_TRUE(mods) << mods.error().to_string();
    return mods ? *mods : std::vector<ScannedMod>{};
  }
};

TEST(PackModsIndex, NoIndexOrNoModsGivesNothing) {
  Instance in;
  EXPECT_TRUE(in.scan().empty());
  in.index.files["resourcepacks/r.zip"] = {};
  in.index.files["shaderpacks/s.zip"] = {};
  in.index.files["mods"] = {};  // the folder's name alone is no mod
  in.save();
  EXPECT_TRUE(in.scan().empty());
  testing::write_jar(in.target.meta_dir / "content.json", {});  // not JSON at all
  EXPECT_TRUE(in.scan().empty());
}

// Six entries go in and four come out: "Mods/x.jar" and the resource pack lack the exact "mods/"
// prefix.
TEST(PackModsIndex, OneRecordPerModEntryInKeyOrderFromTheIndexNotTheFolder) {
  Instance in;
  testing::write_jar(in.target.game_dir / "mods/b.jar", {{"fabric.mod.json", testing::fabric_mod_json("bee", "2.0")}});
  testing::write_jar(in.target.game_dir / "mods/sub/c.jar", {{"fabric.mod.json", testing::fabric_mod_json("sea")}});
  // The three entries cover the choice of label: a Modrinth title beats the metadata name, and a
  // link without a title falls back to that name.
  IndexEntry linked;
  linked.modrinth = Identified{.project_id = "P", .version_id = "V", .title = "Linked Title"};
  linked.meta = FileMeta{.name = "Meta Name"};
  IndexEntry meta_only;
  meta_only.meta = FileMeta{.name = "Meta Name"};
  IndexEntry link_without_title;
  link_without_title.modrinth = Identified{.project_id = "Q", .version_id = "W"};
  link_without_title.meta = FileMeta{.name = "Bee"};
  in.index.files["mods/b.jar"] = link_without_title;
  in.index.files["mods/a.jar.disabled"] = linked;  // not on disk: still listed
  in.index.files["mods/sub/c.jar"] = {};
  in.index.files["mods/d.jar"] = meta_only;
  in.index.files["Mods/x.jar"] = {};  // another case of the folder's name
  in.index.files["resourcepacks/r.zip"] = meta_only;
  in.save();

  const auto mods = in.scan();
  ASSERT_EQ(mods.size(), 4u);
  // Byte order of the keys, not the order of insertion: a, b, d, then sub/c.
  EXPECT_EQ(mods[0].name, "a.jar.disabled");
  EXPECT_EQ(mods[0].label, "Linked Title");
  EXPECT_FALSE(mods[0].enabled);
  EXPECT_EQ(mods[0].modrinth->project_id, "P");
  EXPECT_TRUE(mods[0].declared.mods.empty());  // no jar to read
  EXPECT_EQ(mods[1].name, "b.jar");
  EXPECT_EQ(mods[1].label, "Bee");
  EXPECT_TRUE(mods[1].enabled);
  EXPECT_EQ(mods[1].declared.mods.at(0), (ModVersion{"bee", "2.0"}));
  EXPECT_EQ(mods[2].name, "d.jar");
  EXPECT_EQ(mods[2].label, "Meta Name");
  EXPECT_EQ(mods[3].name, "sub/c.jar");
  // With neither link nor metadata the label is the name inside `mods`, subfolder included.
  EXPECT_EQ(mods[3].label, "sub/c.jar");
  EXPECT_EQ(mods[3].declared.mods.at(0).id, "sea");
  // Reading only: the index is as it was.
  EXPECT_EQ(load_content_index(content_index_path(in.target.meta_dir)).files, in.index.files);
}

}  // namespace
}  // namespace varu::content
