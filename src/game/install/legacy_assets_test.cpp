/*
 * Places assets from a small store in a temporary folder and looks at the resulting files, their
 * link counts and the number reported as placed. `Store::add` writes an object under its hash and
 * records its name in the index, so a test can also record a name whose object doesn't exist by
 * calling `objects.set` directly. The last test works on paths alone and touches no disk.
 */
#include "game/install/legacy_assets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/util/hash.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

struct Store {
  // Declared before `paths`, which is initialised from it.
  testing::TempDir dir;
  core::Paths paths{dir.path()};
  AssetObjects objects;

  void add(const std::string& name, const std::string& content) {
    auto hash = core::sha1_hex(content);
    auto p = paths.asset_object_path(hash);
    // The store path is made relative again because `write` is given names below the temporary
    // folder.
    dir.write(fs::relative(p, dir.path()).string(), content);
    objects.set(name, hash, content.size());
  }
};

TEST(PlaceObjects, LinksByNameAndSkipsWhatIsInPlace) {
  Store s;
  s.add("sounds/a.ogg", "aaa");
  s.add("lang/en_us.lang", "hello");
  s.add("icons/icon.png", "aaa");  // same content under a second name
  auto dest = s.dir / "resources";
  auto placed = assets::place_objects(s.paths, s.objects, dest);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, 3u);
  EXPECT_EQ(testing::TempDir::read(dest / "lang/en_us.lang"), "hello");
  struct stat st {};
  ASSERT_EQ(::stat((dest / "sounds/a.ogg").c_str(), &st), 0);
  // The store's object is one name and "sounds/a.ogg" another, so a link gives at least 2; a copy
  // would have a count of 1.
  EXPECT_GE(st.st_nlink, 2u);  // a hard link, not a copy

  // Right size: left alone even with other content; wrong size: replaced.
  // (Removed first: writing through a hard link would change the store's object.)
  fs::remove(dest / "sounds/a.ogg");
  fs::remove(dest / "lang/en_us.lang");
  // "xyz" has the 3 bytes of "aaa" and stays, while "hi" has 2 bytes against the 5 of "hello" and
  // is replaced. With the icon untouched, that makes one file placed.
  s.dir.write("resources/sounds/a.ogg", "xyz");
  s.dir.write("resources/lang/en_us.lang", "hi");
  placed = assets::place_objects(s.paths, s.objects, dest);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, 1u);
  EXPECT_EQ(testing::TempDir::read(dest / "sounds/a.ogg"), "xyz");
  EXPECT_EQ(testing::TempDir::read(dest / "lang/en_us.lang"), "hello");

  EXPECT_EQ(*assets::place_objects(s.paths, {}, dest), 0u);
}

TEST(PlaceObjects, UnsafeNamesAndHashesAreSkipped) {
  Store s;
  s.add("../escape.txt", "x");
  s.add("/abs.txt", "y");
  s.add("ok.txt", "z");
  // The name is acceptable here and the hash isn't, so the hash check is tested on its own.
  s.objects.set("bad-hash.txt", "../../../../etc/passwd", 4);
  auto dest = s.dir / "virtual/legacy";
  auto placed = assets::place_objects(s.paths, s.objects, dest);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, 1u);
  // From "virtual/legacy", the name "../escape.txt" would land here.
  EXPECT_FALSE(fs::exists(s.dir / "virtual/escape.txt"));
  EXPECT_FALSE(fs::exists(dest / "bad-hash.txt"));
  EXPECT_TRUE(fs::exists(dest / "ok.txt"));
}

TEST(PlaceObjects, CopiesAcrossFileSystemsAndReportsMissingObjects) {
  // /dev/shm is normally a memory file system of its own. Hard links can't cross file systems, so
  // placing files there has to take the copy path.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system";
  Store s;
  s.add("a.txt", "content");
  // A writable array, since `mkdtemp` replaces the X characters in place.
  char tmpl[] = "/dev/shm/varu-assets-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path dest = tmpl;
  auto placed = assets::place_objects(s.paths, s.objects, dest);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, 1u);
  EXPECT_EQ(testing::TempDir::read(dest / "a.txt"), "content");

  s.objects.set("b.txt", std::string(40, 'a'), 3);  // not in the store
  // "a.txt" already has the right size and is passed over; "b.txt" can be neither linked nor
  // copied without its source, so the call fails.
  auto failed = assets::place_objects(s.paths, s.objects, dest);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<core::IoError>());
  // `dest` lies outside the temporary folder of `Store`, so it is removed by hand.
  fs::remove_all(dest);
}

TEST(GameAssetsDir, ChoosesByIndexKind) {
  core::Paths paths{"/data"};
  AssetIndex plain, virt, mapped;
  virt.virtual_ = true;
  // Both flags are set to show that resources win over virtual.
  mapped.map_to_resources = true;
  mapped.virtual_ = true;
  EXPECT_FALSE(game_assets_dir(paths, "1.12", plain, "/game"));
  EXPECT_EQ(game_assets_dir(paths, "legacy", virt, "/game"), fs::path("/data/store/assets/virtual/legacy"));
  EXPECT_EQ(game_assets_dir(paths, "..", virt, "/game"), fs::path("/data/store/assets/virtual/_invalid"));
  EXPECT_EQ(game_assets_dir(paths, "", virt, "/game"), fs::path("/data/store/assets/virtual/_invalid"));
  EXPECT_EQ(game_assets_dir(paths, "pre-1.6", mapped, "/game"), fs::path("/game/resources"));
}

}  // namespace
}  // namespace varu::game
