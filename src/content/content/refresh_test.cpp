/*
 * Refreshes entry maps against real folders of a temporary instance and checks which items were
 * read, what their entries hold and whether `changed` asks for a save. Most tests call
 * `read_metas_parallel` repeatedly on one map, changing a file, an entry or the loader in between,
 * so each call shows the effect of that one change. The map is kept in memory; no `content.json`
 * is loaded or written here. `pack_description` is also tested directly with text made for the
 * purpose.
 */
#include "content/content/refresh.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "content/content/declared_cache.h"
#include "content/content/instance_test_support.h"
#include "content/content/jar_test_support.h"
#include "core/async/runtime.h"
#include "core/async/run_blocking.h"
#include "core/util/hash.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;

// Each jar carries two manifests with different ids, "a" for Fabric and "a-forge" in `mods.toml`.
// The id found in the declarations thus tells which manifest was read.
struct Instance : testing::TestInstance {
  fs::path jar(const std::string& name, const std::string& id) const {
    const fs::path p = mods() / name;
    testing::write_jar(p, {{"fabric.mod.json", testing::fabric_mod_json(id)},
                           {"META-INF/mods.toml", "[[mods]]\nmodId=\"" + id + "-forge\"\n"}});
    return p;
  }
};

// Sets the modification time to whole seconds and leaves the access time alone. Tests can so
// change the time of a file without changing its bytes, and needn't wait for the clock.
void touch(const fs::path& p, std::int64_t secs) {
  const timespec times[2] = {{0, UTIME_OMIT}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(ContentRefresh, ReadsNewItemsThenOnlyWhatChanged) {
  Instance in;
  in.jar("a.jar", "a");
  in.jar("b.jar.disabled", "b");
  std::map<std::string, IndexEntry> files;
  // Neither entry has a file on disk. Only "mods/gone.jar" may be dropped, because only the mods
  // folder is being refreshed.
  files["resourcepacks/kept.zip"] = {};
  files["mods/gone.jar"] = {};
  auto first = read_metas_parallel(in.target, files, ContentFolder::Mods);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(first->changed);
  EXPECT_EQ(first->items.size(), 2u);
  ASSERT_TRUE(files.contains("mods/a.jar"));
  EXPECT_FALSE(files.contains("mods/gone.jar"));  // pruned
  EXPECT_TRUE(files.contains("resourcepacks/kept.zip"));  // another folder's entry
  const IndexEntry& a = files.at("mods/a.jar");
  // The metadata lists the ids of both manifests, while the declarations below hold only those for
  // the target's loader family.
  EXPECT_EQ(a.meta->mod_ids, (std::vector<std::string>{"a", "a-forge"}));
  ASSERT_TRUE(a.declared);
  EXPECT_EQ(a.declared->family, LoaderFamily::Fabric);
  EXPECT_EQ(a.declared->format, 2u);
  EXPECT_EQ(a.declared->declared.mods.at(0).id, "a");

  // Nothing changed: nothing read, nothing to save.
  auto second = read_metas_parallel(in.target, files, ContentFolder::Mods);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->changed);

  // A touched file is read again and keeps only `replaced`.
  files["mods/a.jar"].sha1 = "x";
  files["mods/a.jar"].replaced = "a0.jar.old";
  files["mods/a.jar"].update = CheckedUpdate{.checked_at = 5};
  touch(in.mods() / "a.jar", 1'600'000'000);
  auto third = read_metas_parallel(in.target, files, ContentFolder::Mods);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->changed);
  EXPECT_FALSE(files.at("mods/a.jar").sha1);
  EXPECT_FALSE(files.at("mods/a.jar").update);
  EXPECT_EQ(files.at("mods/a.jar").replaced, "a0.jar.old");
  // The entry keeps nanoseconds: 1,600,000,000 s times 1,000,000,000 is the number here.
  EXPECT_EQ(files.at("mods/a.jar").mtime_ns, 1'600'000'000'000'000'000ull);
}

TEST(ContentRefresh, AFamilyChangeReadsModsAgain) {
  Instance in;
  in.jar("a.jar", "a");
  std::map<std::string, IndexEntry> files;
  ASSERT_TRUE(read_metas_parallel(in.target, files, ContentFolder::Mods));
  // Not a real digest, so nothing is cached under it and the declarations must come from the jar.
  // That it is still there afterwards shows that a family change reads the mod again without
  // resetting the entry.
  files["mods/a.jar"].sha1 = "kept while unchanged";
  in.target.loader = game::Loader::NeoForge;
  auto r = read_metas_parallel(in.target, files, ContentFolder::Mods);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->changed);
  const IndexEntry& a = files.at("mods/a.jar");
  EXPECT_EQ(a.declared->family, LoaderFamily::NeoForge);
  EXPECT_EQ(a.declared->declared.mods.at(0).id, "a-forge");
  EXPECT_EQ(a.sha1, "kept while unchanged");
  // Vanilla reads as the fabric family.
  in.target.loader = game::Loader::Vanilla;
  ASSERT_TRUE(read_metas_parallel(in.target, files, ContentFolder::Mods));
  EXPECT_EQ(files.at("mods/a.jar").declared->family, LoaderFamily::Fabric);
}

TEST(ContentRefresh, DeclarationsComeFromTheCacheByTheEntrysSha1) {
  Instance in;
  const fs::path jar = in.jar("a.jar", "a");
  std::map<std::string, IndexEntry> files;
  ASSERT_TRUE(read_metas_parallel(in.target, files, ContentFolder::Mods));
  // A refresh doesn't hash files, so the entry has no SHA-1 yet. The cache is keyed by it, and the
  // test has to fill it in as an install would.
  const std::string sha1 = core::hash_file_hex(jar)->sha1;
  files["mods/a.jar"].sha1 = sha1;
  const fs::path cache = declaration_cache_dir(in.target);
  // A cached declaration for quilt wins over the jar.
  declared_cache_write(cache, LoaderFamily::Quilt, sha1, Declared{.mods = {{"from-cache", std::nullopt}}});
  // The file is unchanged, so the entry's hash may be used, but its Fabric declarations no longer
  // fit. That leads to the cache, whose "from-cache" appears in neither manifest of the jar.
  in.target.loader = game::Loader::Quilt;
  ASSERT_TRUE(read_metas_parallel(in.target, files, ContentFolder::Mods));
  EXPECT_EQ(files.at("mods/a.jar").declared->declared.mods.at(0).id, "from-cache");
  // A miss reads the jar and fills the cache.
  in.target.loader = game::Loader::Forge;
  ASSERT_TRUE(read_metas_parallel(in.target, files, ContentFolder::Mods));
  EXPECT_EQ(files.at("mods/a.jar").declared->declared.mods.at(0).id, "a-forge");
  ASSERT_TRUE(declared_cache_read(cache, LoaderFamily::Forge, sha1));
  EXPECT_EQ(declared_cache_read(cache, LoaderFamily::Forge, sha1)->mods.at(0).id, "a-forge");
}

TEST(ContentRefresh, PacksAndTheirDescriptions) {
  Instance in;
  const fs::path rp = in.target.game_dir / "resourcepacks";
  // Not an image, just 64 equal bytes: the icon is stored under the SHA-1 of its bytes, so the
  // expected name can be computed from them.
  const std::string png(64, 'i');
  // Covers three steps at once: the "text" comes first, "extra" is appended to it, and the colour
  // code "§6" is removed by the cleaning, which leaves "Shiny pack".
  testing::write_jar(rp / "Shiny.zip", {{"pack.mcmeta", R"({"pack":{"description":{"text":"§6Shiny","extra":[{"text":" pack"}]}}})"},
                                        {"pack.png", png}});
  // An array joins its parts without separators: "a", the key "x.y", then "true" and "3" give
  // "ax.ytrue3".
  in.dir.write("instances/i/minecraft/resourcepacks/Folder/pack.mcmeta", R"({"pack":{"description":["a",{"translate":"x.y"},true,3]}})");
  in.dir.write("instances/i/minecraft/resourcepacks/Folder/pack.png", png);
  fs::create_directories(rp / "Piped");
  // Opening a FIFO for reading normally blocks until someone writes to it. Nobody does here, so a
  // plain read would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((rp / "Piped" / "pack.mcmeta").c_str(), 0600), 0);
  in.dir.write("instances/i/minecraft/shaderpacks/s.zip", "anything");
  std::map<std::string, IndexEntry> files;
  auto r = read_metas_parallel(in.target, files, ContentFolder::ResourcePacks);
  ASSERT_TRUE(r);
  EXPECT_EQ(files.at("resourcepacks/Shiny.zip").meta->description, "Shiny pack");
  EXPECT_EQ(files.at("resourcepacks/Shiny.zip").meta->icon, core::sha1_hex(png) + ".png");
  EXPECT_EQ(files.at("resourcepacks/Folder").meta->description, "ax.ytrue3");
  EXPECT_EQ(files.at("resourcepacks/Folder").meta->icon, core::sha1_hex(png) + ".png");
  EXPECT_EQ(files.at("resourcepacks/Piped").meta, FileMeta{});
  // Only mods have declarations; a pack's entry leaves the field empty.
  EXPECT_FALSE(files.at("resourcepacks/Shiny.zip").declared);
  ASSERT_TRUE(read_metas_parallel(in.target, files, ContentFolder::ShaderPacks));
  EXPECT_EQ(files.at("shaderpacks/s.zip").meta, FileMeta{});
}

TEST(ContentRefresh, TextComponentsStopBelowSixteenLevels) {
  std::string chain = R"({"pack":{"description":)";
  // Object number i sits at depth i inside the "extra" of the one before, and its text is one
  // level deeper. Number 15 has its text at level 16 and is the last to appear, so the digits run
  // from 0 to 9 and then from 0 to 5.
  for (int i = 0; i < 20; ++i) chain += R"({"text":")" + std::to_string(i % 10) + R"(","extra":)";
  chain += "null";
  for (int i = 0; i < 20; ++i) chain += "}";
  chain += "}}";
  // The texts of the first 16 objects come out; deeper ones are cut off.
  const auto d = pack_description(chain);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, "0123456789012345");
  EXPECT_EQ(pack_description(R"({"pack":{"description":"  "}})"), std::nullopt);
  EXPECT_EQ(pack_description(R"({"pack":{}})"), std::nullopt);
}

TEST(ContentRefresh, ManyFilesOnWorkersMergeAsOneThreadWould) {
  Instance in;
  for (int i = 0; i < 40; ++i) in.jar("m" + std::to_string(i) + ".jar", "m" + std::to_string(i));
  // One unreadable jar among the good ones must neither stop the others nor lose its entry. It
  // gets an empty record, which makes 41 entries.
  in.dir.write("instances/i/minecraft/mods/broken.jar", "not a zip");
  std::map<std::string, IndexEntry> parallel_files;
  auto r = core::async::run_blocking([&]() -> core::Result<RefreshResult> {
    return read_metas_parallel(in.target, parallel_files, ContentFolder::Mods);
  });
  ASSERT_TRUE(r);
  ASSERT_EQ(parallel_files.size(), 41u);
  EXPECT_EQ(parallel_files.at("mods/broken.jar").meta, FileMeta{});
  for (int i = 0; i < 40; ++i) {
    const std::string id = "m" + std::to_string(i);
    // Each file has its own id, so a result merged into the wrong entry would be noticed.
    EXPECT_EQ(parallel_files.at("mods/" + id + ".jar").meta->mod_ids.at(0), id);
  }
}

TEST(ContentRefresh, AFileReplacedAfterListingIsReadAgainNextTime) {
  Instance in;
  const fs::path jar = in.jar("a.jar", "first");
  // Fixed times, a thousand seconds apart, keep the two versions distinct even when both are
  // written within one tick of the file system's clock.
  touch(jar, 1'000);
  std::map<std::string, IndexEntry> files;
  ASSERT_TRUE(read_metas_parallel(in.target, files, ContentFolder::Mods));
  // Replaced with other bytes and another time: the next refresh reads it.
  in.jar("a.jar", "second");
  touch(jar, 2'000);
  auto r = read_metas_parallel(in.target, files, ContentFolder::Mods);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(files.at("mods/a.jar").meta->mod_ids.at(0), "second");
  // Removed: its entry goes.
  fs::remove(jar);
  // Nothing is left to read in the empty folder, so `changed` can only come from the dropped
  // entry.
  r = read_metas_parallel(in.target, files, ContentFolder::Mods);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->changed);
  EXPECT_TRUE(files.empty());
}

}  // namespace
}  // namespace varu::content
