/*
 * Pins the values that identify a template: file names, inventory, hash, data version and the JSON
 * shape. Expected hashes are rebuilt from the literal text with core::sha1_hex, so a change in the
 * text's layout fails even if the hash stays consistent with itself. Jars are plain files with
 * short contents, except where the data version is read, which takes small zip archives.
 */
#include "dev/templates/template_identity.h"

#include <gtest/gtest.h>

#include "core/util/hash.h"
#include "game/zip_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

TEST(TemplateIdentity, JarFileNames) {
  // The paths without a last component share the fallback name. A trailing slash is ignored, and
  // the byte 0xff, not valid UTF-8, becomes the three bytes of U+FFFD.
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/a/b/mod-1.0.jar", "mod-1.0.jar"}, {"mod.jar/", "mod.jar"}, {"/a/..", "mod.jar"},
      {"", "mod.jar"},                     {"/", "mod.jar"},        {"x/\xff.jar", "\xef\xbf\xbd.jar"},
  };
  for (const auto& c : cases) EXPECT_EQ(jar_file_name(c.path), c.name) << c.path;
}

TEST(TemplateIdentity, TheInventoryHoldsRegularJarsOnly) {
  testing::TempDir dir;
  const auto mods = dir / "mods";
  dir.write("mods/fabric-api.jar", "api");
  // Left out of the inventory because the ending is compared with its case.
  dir.write("mods/Mod.JAR", "upper");
  dir.write("mods/notes.txt", "notes");
  dir.write("mods/.jar", "dot");  // four bytes: long enough
  // A folder with a jar's name: the ending matches, the file type doesn't.
  fs::create_directories(mods / "x.jar");
  dir.write("elsewhere/y.jar", "linked");
  // The link's target is a regular file, so this entry would be listed if links were followed.
  fs::create_symlink(dir / "elsewhere/y.jar", mods / "y.jar");
  dir.write("mods/a.jar", "a");
  auto inventory = list_template_mods(mods);
  ASSERT_TRUE(inventory.has_value());
  // The ".jar" entry comes first because the dot sorts before letters.
  EXPECT_EQ(*inventory, (std::vector<ModFile>{{".jar", core::sha1_hex("dot")},
                                             {"a.jar", core::sha1_hex("a")},
                                             {"fabric-api.jar", core::sha1_hex("api")}}));

  fs::create_directories(dir / "empty");
  EXPECT_TRUE(list_template_mods(dir / "empty")->empty());
  auto missing = list_template_mods(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().get<core::IoError>()->path, dir / "missing");
}

TEST(TemplateIdentity, TheModsHashFollowsVersionLoaderNamesAndContents) {
  const std::vector<ModFile> jars = {{"a.jar", core::sha1_hex("a")}, {"b.jar", core::sha1_hex("b")}};
  const std::string hash = template_mods_hash("1.21.4", "0.16.10", jars);
  EXPECT_EQ(hash, core::sha1_hex("1.21.4\n0.16.10\na.jar " + core::sha1_hex("a") + "\nb.jar " + core::sha1_hex("b") +
                                 "\n")
                      .substr(0, 12));
  // Without a loader its line stays, empty, hence the two newlines in a row.
  EXPECT_EQ(template_mods_hash("1.21.4", std::nullopt, {}), core::sha1_hex("1.21.4\n\n").substr(0, 12));
  EXPECT_NE(template_mods_hash("1.21.4", "0.16.9", jars), hash);
  // Renaming a jar changes the hash though its SHA-1 is the same.
  EXPECT_NE(template_mods_hash("1.21.4", "0.16.10", {{"c.jar", jars[0].sha1}, jars[1]}), hash);

  // The same jars listed in another order give the same inventory and hash.
  testing::TempDir one, two;
  // The two folders get the same files in opposite order of creation, which may change the order a
  // directory listing returns.
  one.write("mods/a.jar", "a");
  one.write("mods/b.jar", "b");
  two.write("mods/b.jar", "b");
  two.write("mods/a.jar", "a");
  EXPECT_EQ(template_mods_hash("1.21.4", "0.16.10", *list_template_mods(one / "mods")), hash);
  EXPECT_EQ(template_mods_hash("1.21.4", "0.16.10", *list_template_mods(two / "mods")), hash);

  // Fingerprints keep the list's order; an unreadable jar is its Io error.
  one.write("x/y.jar", "y");
  // y.jar stays ahead of a.jar, as sorting is left to list_template_mods.
  auto ok = jar_fingerprints({one / "x/y.jar", one / "mods/a.jar"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (std::vector<ModFile>{{"y.jar", core::sha1_hex("y")}, {"a.jar", core::sha1_hex("a")}}));
  // The first jar is readable, yet the call returns just the error, which names the second.
  auto gone = jar_fingerprints({one / "x/y.jar", one / "nope.jar"});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().get<core::IoError>()->path, one / "nope.jar");
}

TEST(TemplateIdentity, DataVersionFromTheClientJar) {
  testing::TempDir dir;
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds. 4189.0 is a whole
  // number but not written as an integer, and the array has no key to find.
  const struct {
    const char* version_json;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {R"({"id": "1.21.4", "world_version": 4189})", 4189},
      {R"({"world_version": -3})", -3},
      {R"({"world_version": 4189.0})", std::nullopt},
      {R"({"world_version": 9223372036854775808})", std::nullopt},
      {R"({"world_version": "4189"})", std::nullopt},
      {R"([4189])", std::nullopt},
      {"not json", std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own file, so no case reads an archive left by another.
    const auto jar = dir / ("client" + std::to_string(i++) + ".jar");
    game::testing::write_zip(jar, {{"version.json", c.version_json}, {"net/minecraft/Main.class", "x"}});
    EXPECT_EQ(read_data_version(jar), c.expected) << c.version_json;
  }
  const auto nested = dir / "nested.jar";
  // The entry must sit at the archive's root: the same file name under data/ doesn't count.
  game::testing::write_zip(nested, {{"data/version.json", R"({"world_version": 1})"}});
  EXPECT_EQ(read_data_version(nested), std::nullopt);
  EXPECT_EQ(read_data_version(dir.write("plain.jar", "not a zip")), std::nullopt);
  EXPECT_EQ(read_data_version(dir / "missing.jar"), std::nullopt);
}

TEST(TemplateIdentity, TemplateInfoLeavesOutWhatItLacks) {
  TemplateInfo info{.instance_id = "dev-clients-1-21-4", .minecraft = "1.21.4", .mods_hash = "h",
                    .steward_jar = "/cache/mods/steward-client+1.21.4.jar"};
  // Empty mods and cdsArchive are still written, while loaderVersion and workspaceJars are absent.
  // Comparing the dumped text also fixes the key order.
  EXPECT_EQ(write_template_info(info).dump(),
            R"({"instanceId":"dev-clients-1-21-4","minecraft":"1.21.4","mods":[],"modsHash":"h","cdsArchive":"",)"
            R"("stewardJar":"/cache/mods/steward-client+1.21.4.jar"})");
  info.loader_version = "0.16.10";
  info.mods = {"a.jar"};
  info.cds_archive = "/dev/cds/x.jsa";
  info.workspace_jars = {"/w/build/libs/mine+1.21.4.jar"};
  // loaderVersion, filled in after the other fields, still appears right behind minecraft, since
  // the writer sets the order and not the caller.
  EXPECT_EQ(write_template_info(info).dump(),
            R"({"instanceId":"dev-clients-1-21-4","minecraft":"1.21.4","loaderVersion":"0.16.10","mods":["a.jar"],)"
            R"("modsHash":"h","cdsArchive":"/dev/cds/x.jsa","stewardJar":"/cache/mods/steward-client+1.21.4.jar",)"
            R"("workspaceJars":["/w/build/libs/mine+1.21.4.jar"]})");
}

}  // namespace
}  // namespace varu::dev
