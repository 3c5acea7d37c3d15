/*
 * Checks where a file's declarations come from and how a scan labels and orders its results. Each
 * source is given its own mod id, such as "from-index" or "from-jar", so the id that comes back
 * tells which source answered. The fixture's temporary folder holds both the game folder and the
 * cache, and the first test clears the cache between cases so that they stay independent.
 */
#include "content/content/declared_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "content/content/declared_cache.h"
#include "content/content/jar_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

const std::string kSha = "0123456789abcdef0123456789abcdef01234567";

Declared mods_named(const std::string& id) { return Declared{.mods = {{id, "1.0"}}}; }

// Member order matters: game and fabric are initialised from dir, so dir has to be declared first.
struct Fixture {
  TempDir dir;
  fs::path game = dir / "minecraft";
  // A vanilla loader maps to the Fabric family, which the first test checks before relying on it.
  DeclarationContext fabric = declaration_cache_for_install(dir / "cache", game::Loader::Vanilla);
  // Writes metadata for both families into one jar, so the same file can be read as Fabric or as
  // NeoForge and gives the same id.
  void jar(const std::string& key, const std::string& id) const {
    testing::write_jar(game / key, {{"fabric.mod.json", testing::fabric_mod_json(id)},
                                    {"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"" + id + "\"\n"}});
  }
};

TEST(DeclaredScan, IndexThenCacheThenJar) {
  Fixture f;
  EXPECT_EQ(f.fabric.folder, f.dir / "cache" / "mod-decls");
  EXPECT_EQ(f.fabric.family, LoaderFamily::Fabric);
  f.jar("mods/a.jar", "from-jar");
  // The literal format has to equal kDeclarationFormat, or the first case would fall through to
  // the cache. A format bump therefore means changing it here too.
  const DeclaredFor fresh{.family = LoaderFamily::Fabric, .declared = mods_named("from-index"), .format = 2};
  struct Case {
    const char* what;
    std::optional<std::string> sha1;
    std::optional<DeclaredFor> declared;
    bool cached;  // a cache file for the SHA-1 is there
    DeclarationContext context;
    std::string want;
    bool cache_written;
  };
  const DeclarationContext neoforge = declaration_cache_for_install(f.dir / "cache", game::Loader::NeoForge);
  DeclaredFor older = fresh;
  older.format = 1;
  const Case cases[] = {
      {"fresh in the index", kSha, fresh, true, f.fabric, "from-index", false},
      {"another family reads the cache", kSha, fresh, true, neoforge, "from-cache", false},
      {"an older format reads the cache", kSha, older, true, f.fabric, "from-cache", false},
      {"a cache miss reads the jar and fills the cache", kSha, older, false, neoforge, "from-jar", true},
      {"no SHA-1 reads the jar, cache untouched", std::nullopt, std::nullopt, false, f.fabric, "from-jar", false},
  };
  for (const Case& c : cases) {
    // Without this, a cache file left by an earlier case would hide a miss, and the check that no
    // folder was created would mean nothing.
    fs::remove_all(f.fabric.folder);
    if (c.cached) declared_cache_write(c.context.folder, c.context.family, kSha, mods_named("from-cache"));
    const IndexEntry entry{.sha1 = c.sha1, .declared = c.declared};
    const DeclaredFile got = content_file_declared(c.context, f.game, "mods/a.jar", entry);
    ASSERT_FALSE(got.declared.mods.empty()) << c.what;
    EXPECT_EQ(got.declared.mods.front().id, c.want) << c.what;
    // A cache file must exist afterwards if it was planted or if the call had to write it. In the
    // miss case it is absent before the call and present after it.
    EXPECT_EQ(declared_cache_read(c.context.folder, c.context.family, kSha).has_value(), c.cached || c.cache_written)
        << c.what;
    if (!c.sha1) {
      EXPECT_FALSE(fs::exists(f.fabric.folder)) << c.what;
    }
  }
  // The index's own declarations spare the jar: it may even be gone.
  fs::remove(f.game / "mods/a.jar");
  // With no SHA-1 and the jar deleted, the index entry is the only source left.
  const IndexEntry entry{.declared = fresh};
  EXPECT_EQ(content_file_declared(f.fabric, f.game, "mods/a.jar", entry).declared, fresh.declared);
  // An unreadable jar gives empty declarations.
  EXPECT_EQ(content_file_declared(f.fabric, f.game, "mods/a.jar", IndexEntry{}).declared, Declared{});
}

TEST(DeclaredScan, LabelsEnabledAndInputOrder) {
  Fixture f;
  // Current but empty declarations: the entry is answered from the index, so the labels can be
  // tested without creating these jars.
  const DeclaredFor none{.family = LoaderFamily::Fabric, .declared = {}, .format = 2};
  IndexEntry titled{.meta = FileMeta{.name = "Meta"}, .modrinth = Identified{.project_id = "P", .title = "Title"},
                    .declared = none};
  IndexEntry named{.meta = FileMeta{.name = "Sodium"}, .declared = none};
  IndexEntry bare{.declared = none};
  // Each caller's fallback: an index key under the game folder, a file name
  // under the content folder.
  const std::vector<std::pair<std::string, IndexEntry>> by_key = {
      {"mods/t.jar", titled}, {"mods/s.jar", named}, {"mods/sodium.jar.disabled", bare}};
  const auto scanned = declared_scan_task(f.fabric, f.game, by_key);
  ASSERT_EQ(scanned.size(), 3u);
  EXPECT_EQ(scanned[0].label, "Title");
  EXPECT_EQ(scanned[0].modrinth->project_id, "P");
  EXPECT_EQ(scanned[1].label, "Sodium");
  EXPECT_EQ(scanned[2].label, "mods/sodium.jar.disabled");
  EXPECT_FALSE(scanned[2].enabled);
  EXPECT_TRUE(scanned[1].enabled);
  const DeclaredFile by_name = content_file_declared(f.fabric, f.game / "mods", "sodium.jar", bare);
  EXPECT_EQ(by_name.label, "sodium.jar");
  EXPECT_EQ(by_name.name, "sodium.jar");

  std::vector<std::pair<std::string, IndexEntry>> many;
  // Distinct ids per file make a result that lands at the wrong position visible, whichever thread
  // finishes first.
  for (int i = 0; i < 20; ++i) {
    const std::string key = "mods/m" + std::to_string(i) + ".jar";
    f.jar(key, "m" + std::to_string(i));
    many.emplace_back(key, IndexEntry{});
  }
  const auto read = declared_scan_task(f.fabric, f.game, many);
  ASSERT_EQ(read.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(read[i].name, many[i].first);
    ASSERT_FALSE(read[i].declared.mods.empty());
    EXPECT_EQ(read[i].declared.mods.front().id, "m" + std::to_string(i));
  }
  EXPECT_TRUE(declared_scan_task(f.fabric, f.game, {}).empty());

  // From the files alone: the index entries and the cache play no part.
  const auto jars = read_jar_declarations(f.game, LoaderFamily::NeoForge, {"mods/m3.jar", "mods/missing.jar"});
  // The missing jar keeps its place as an empty result, so results can be matched to paths by
  // position.
  ASSERT_EQ(jars.size(), 2u);
  ASSERT_FALSE(jars[0].mods.empty());
  EXPECT_EQ(jars[0].mods.front().id, "m3");
  EXPECT_EQ(jars[1], Declared{});
}

}  // namespace
}  // namespace varu::content
