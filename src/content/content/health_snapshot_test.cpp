/*
 * Runs the snapshot on real jars in a temporary instance and compares the file names in its two
 * lists. Some tests also read or rewrite the saved index between snapshots, which shows what is
 * persisted and what a later refresh keeps.
 */
#include "content/content/health_snapshot.h"

#include <gtest/gtest.h>

#include "content/content/instance_test_support.h"
#include "content/content/jar_test_support.h"

namespace varu::content {
namespace {

struct Instance : testing::TestInstance {
  // Each jar carries a Fabric and a NeoForge descriptor with different mod ids, `id` and `id` +
  // "_neo", so the id in a record tells which descriptor was read.
  void jar(const std::string& name, const std::string& id) const {
    testing::write_jar(target.game_dir / "mods" / name,
                       {{"fabric.mod.json", testing::fabric_mod_json(id)},
                        {"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"" + id + "_neo\"\n"}});
  }
  HealthSnapshot snapshot(const std::vector<std::string>& turned_on = {}) const {
    // The index lock is taken anew for each call and handed over, so a test can take several
    // snapshots in a row.
    auto s = health_snapshot(target, turned_on, content_index_lock(index()));
    EXPECT_TRUE(s) << s.error().to_string();
    return s ? std::move(*s) : HealthSnapshot{};
  }
};

std::vector<std::string> files(const std::vector<HealthMod>& mods) {
  std::vector<std::string> out;
  for (const auto& m : mods) out.push_back(m.file);
  return out;
}

TEST(HealthSnapshot, AnEmptyFolderGivesTwoEmptyLists) {
  Instance in;
  const auto s = in.snapshot();
  EXPECT_TRUE(s.loading.empty());
  EXPECT_TRUE(s.turned_off.empty());
}

TEST(HealthSnapshot, LoadingAndTurnedOffModsInByteOrderUnreadableOnesLeftOut) {
  Instance in;
  in.jar("a.jar", "a");
  in.jar("B.jar", "b");
  in.jar("c.jar.disabled", "c");
  in.jar("d.jar.disabled", "d");
  // Neither this jar nor the broken one below may show up in a list: one has no descriptor, the
  // other can't be opened as a zip.
  testing::write_jar(in.target.game_dir / "mods/empty.jar", {{"readme.txt", "no descriptor"}});
  in.dir.write("instances/i/minecraft/mods/broken.jar", "not a zip");

  auto s = in.snapshot({"c.jar.disabled"});
  // Byte order puts "B" (0x42) before "a" (0x61), so B.jar comes first.
  EXPECT_EQ(files(s.loading), (std::vector<std::string>{"B.jar", "a.jar", "c.jar.disabled"}));
  EXPECT_EQ(files(s.turned_off), (std::vector<std::string>{"d.jar.disabled"}));
  EXPECT_EQ(s.loading[1].name, "a.jar");  // no title, no metadata name
  EXPECT_EQ(s.loading[1].declared.declared.mods.at(0).id, "a");
  // The refresh was saved.
  Index index = load_content_index(in.index());
  // Even the unreadable jar has an entry in the index; it is left out of the snapshot only for
  // lack of declarations.
  ASSERT_TRUE(index.files.contains("mods/broken.jar"));

  // Not named, the turned-off mod stays off.
  s = in.snapshot();
  EXPECT_EQ(files(s.turned_off), (std::vector<std::string>{"c.jar.disabled", "d.jar.disabled"}));

  // A link's title names the mod, ahead of its metadata's name.
  index.files["mods/a.jar"].modrinth =
      Identified{.project_id = "P", .version_id = "V", .title = "Alpha Mod",
                 .incompatible = {Dependency{.project_id = "Q", .dependency_type = "incompatible"}}};
  // The jar on disk is unchanged, so the next refresh keeps the link written here.
  ASSERT_TRUE(write_content_index(index, in.index()));
  s = in.snapshot();
  EXPECT_EQ(s.loading[1].name, "Alpha Mod");
  EXPECT_EQ(s.loading[1].project_id, "P");
  EXPECT_EQ(s.loading[1].version_id, "V");
  EXPECT_EQ(s.loading[1].incompatible.size(), 1u);
}

TEST(HealthSnapshot, AnotherLoaderReadsEveryModAgainForItsFamily) {
  Instance in;
  in.jar("a.jar", "a");
  EXPECT_EQ(in.snapshot().loading.at(0).declared.declared.mods.at(0).id, "a");
  in.target.loader = game::Loader::NeoForge;
  const auto s = in.snapshot();
  // The file itself is the same; only the target's loader differs, and that alone makes the stored
  // Fabric declarations out of date.
  ASSERT_EQ(s.loading.size(), 1u);
  EXPECT_EQ(s.loading[0].declared.family, LoaderFamily::NeoForge);
  EXPECT_EQ(s.loading[0].declared.declared.mods.at(0).id, "a_neo");
  // The new family's declarations replace the old ones in the saved index too.
  EXPECT_EQ(load_content_index(in.index()).files.at("mods/a.jar").declared->family, LoaderFamily::NeoForge);
}

TEST(HealthSnapshot, AFolderThatCantBeReadIsTheError) {
  Instance in;
  // A regular file at the folder's path makes the listing fail, unlike an empty folder, which
  // gives two empty lists.
  in.dir.write("instances/i/minecraft/mods", "a file where the folder should be");
  auto s = health_snapshot(in.target, {}, content_index_lock(in.index()));
  EXPECT_FALSE(s);
  // The lock was released on the failing path too.
  EXPECT_TRUE(health_snapshot(in.target, {}, content_index_lock(in.index())).error().to_string().size() > 0);
}

}  // namespace
}  // namespace varu::content
