/*
 * Runs toggle and remove on real files in a test instance and checks both the disk and the saved
 * index. The first test plants index values that a scan of its small jar couldn't produce, so
 * finding them later proves that the entry was carried over. The others cover refusals with their
 * error types, and what a removal that stops halfway leaves behind.
 */
#include "content/content/toggle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "content/content/instance_test_support.h"
#include "content/content/jar_test_support.h"
#include "content/content/remove.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

struct Instance : testing::TestInstance {
  void jar(const std::string& name) const {
    testing::write_jar(mods() / name, {{"fabric.mod.json", testing::fabric_mod_json("m")}});
  }
};

TEST(ContentToggle, MovesTheEntryWithTheFile) {
  Instance in;
  in.jar("sodium.jar");
  // Listing creates the index entry that the calls to `at` below rely on, since `at` throws for a
  // missing key.
  ASSERT_TRUE(content_list(in.target, ContentFolder::Mods));
  Index index = load_content_index(in.index());
  // "abc" is no real SHA-1, so seeing it after the toggle shows that the entry was moved and not
  // rebuilt from the file.
  index.files.at("mods/sodium.jar").sha1 = "abc";
  index.files.at("mods/sodium.jar").modrinth = Identified{.project_id = "P", .version_id = "V"};
  ASSERT_TRUE(write_content_index(index, in.index()));

  auto off = content_set_enabled(in.target, ContentFolder::Mods, "sodium.jar", false);
  ASSERT_TRUE(off) << off.error().to_string();
  EXPECT_EQ(off->file, "sodium.jar.disabled");
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(off->sha1, "abc");
  EXPECT_EQ(off->modrinth->project_id, "P");
  EXPECT_TRUE(fs::exists(in.mods() / "sodium.jar.disabled"));
  // Already off: nothing renamed, the item comes back.
  auto again = content_set_enabled(in.target, ContentFolder::Mods, "sodium.jar.disabled", false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->sha1, "abc");
  auto on = content_set_enabled(in.target, "sodium.jar.disabled", true);  // the mods folder
  ASSERT_TRUE(on);
  EXPECT_EQ(on->file, "sodium.jar");
  EXPECT_EQ(load_content_index(in.index()).files.at("mods/sodium.jar").sha1, "abc");
}

TEST(ContentToggle, Refusals) {
  Instance in;
  in.jar("a.jar");
  in.jar("a.jar.disabled");
  auto taken = content_set_enabled(in.target, ContentFolder::Mods, "a.jar", false);
  ASSERT_FALSE(taken);
  ASSERT_NE(taken.error().get<core::AreaError>(), nullptr);
  EXPECT_EQ(taken.error().get<core::AreaError>()->said.code, "content_name_taken");
  EXPECT_EQ(taken.error().get<core::AreaError>()->said.english, "A file named \"a.jar.disabled\" is already there.");
  EXPECT_TRUE(fs::exists(in.mods() / "a.jar"));
  EXPECT_TRUE(fs::exists(in.mods() / "a.jar.disabled"));
  // The wanted name "x.jar" differs from the given one, so the source file is looked up and its
  // absence is an `IoError` with its path.
  auto missing = content_set_enabled(in.target, ContentFolder::Mods, "x.jar.disabled", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<core::IoError>()->path, in.mods() / "x.jar.disabled");
  // "x.jar" already has its enabled name, so no rename is tried; the file is missed only when the
  // refreshed items are searched, hence `NotFoundError`.
  auto absent = content_set_enabled(in.target, ContentFolder::Mods, "x.jar", true);
  ASSERT_FALSE(absent);
  ASSERT_NE(absent.error().get<core::NotFoundError>(), nullptr);
  // None of these files exists, so getting `InvalidInputError` also shows that the name is checked
  // before the disk.
  for (const char* bad : {"../x.jar", "x/y.jar", "CON.jar", "x.jar ", "a:b.jar"}) {
    auto r = content_set_enabled(in.target, ContentFolder::Mods, bad, false);
    ASSERT_FALSE(r) << bad;
    ASSERT_NE(r.error().get<core::InvalidInputError>(), nullptr) << bad;
  }
  EXPECT_NE(content_set_enabled(in.target, ContentFolder::Mods, "x.jar ", false)
                .error()
                .to_string()
                .find("Invalid file name \"x.jar \" (component ends with a dot or a space)."),
            std::string::npos);
  // Another case of the suffix is not the suffix.
  in.jar("b.jar.DISABLED");
  // The upper-case ending isn't stripped, so the wanted name is "b.jar.DISABLED.disabled". The
  // rename succeeds, but the folder's items don't include such a file, so the call still fails.
  EXPECT_FALSE(content_set_enabled(in.target, ContentFolder::Mods, "b.jar.DISABLED", false));  // not a jar
  EXPECT_TRUE(fs::exists(in.mods() / "b.jar.DISABLED.disabled"));
}

TEST(ContentRemove, DeletesNamesAndEntriesUpToTheFirstRefusal) {
  Instance in;
  in.jar("a.jar");
  in.jar("b.jar");
  in.jar("c.jar");
  ASSERT_TRUE(content_list(in.target, ContentFolder::Mods));
  const std::string before = TempDir::read(in.index());
  // Names are handled in order: "a.jar" is deleted, "CON.jar" stops the call and "b.jar" is not
  // reached. The index isn't rewritten on this path, so it keeps the entry of the deleted jar.
  auto refused = content_remove(in.target, ContentFolder::Mods, {"a.jar", "CON.jar", "b.jar"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("Invalid file name \"CON.jar\" (reserved Windows name)."), std::string::npos)
      << refused.error().to_string();
  EXPECT_FALSE(fs::exists(in.mods() / "a.jar"));
  EXPECT_TRUE(fs::exists(in.mods() / "b.jar"));
  EXPECT_EQ(TempDir::read(in.index()), before);

  // Names without a file don't fail the call, and the entry left over for "a.jar" goes now.
  ASSERT_TRUE(content_remove(in.target, {"gone.jar", "a.jar", "c.jar"}));  // the mods folder
  const Index index = load_content_index(in.index());
  EXPECT_FALSE(index.files.contains("mods/a.jar"));
  EXPECT_FALSE(index.files.contains("mods/c.jar"));
  EXPECT_TRUE(index.files.contains("mods/b.jar"));

  // A pack folder goes whole; a link to a folder goes as a link.
  const fs::path rp = in.target.game_dir / "resourcepacks";
  in.dir.write("instances/i/minecraft/resourcepacks/Pack/pack.mcmeta", "{}");
  const fs::path outside = in.dir.write("elsewhere/keep.txt", "keep");
  fs::create_directory_symlink(outside.parent_path(), rp / "Linked");
  ASSERT_TRUE(content_remove(in.target, ContentFolder::ResourcePacks, {"Pack", "Linked"}));
  EXPECT_FALSE(fs::exists(rp / "Pack"));
  // A plain `exists` on the path would follow the link; `symlink_status` looks at the link itself,
  // so one left behind would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(rp / "Linked")));
  EXPECT_EQ(TempDir::read(outside), "keep");
}

}  // namespace
}  // namespace varu::content
