/*
 * Checks the jar metadata reader on archives built in a temp folder: a table of format mixes
 * compared field by field, then the icon cache, then jars with oversized, mislabelled, linked or
 * deeply nested entries. The tests keep two outcomes apart: an error for something that can't be
 * opened as an archive, and a success with empty fields for metadata that can't be used. The table
 * cases share one TOML text, so a change to it moves the expected values of several. Within the
 * icon test the jars share one icon folder, and later checks rely on what earlier ones wrote
 * there.
 */
#include "content/content/meta.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "content/content/declared_jar.h"
#include "content/content/jar_test_support.h"
#include "core/async/run_blocking.h"
#include "core/util/hash.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntry;
using varu::testing::TempDir;

// Read alone, this gives the name "Alpha Mod" (the "§a" code goes), the authors Alice and Bob (the
// empty piece and the second Alice go), the description "Line one line two" (line break and indent
// become one space) and the ids alpha and beta. The version is a placeholder that needs the
// manifest, and the Minecraft range comes from alpha's dependency table. Three cases below depend
// on these values.
const std::string kModsToml = R"t(
modLoader="javafml"
[[mods]]
modId="alpha"
version="${file.jarVersion}"
displayName="Alpha §aMod"
authors="Alice, Bob,, Alice"
description='''
Line one
  line two'''
[[mods]]
modId="beta"
[[dependencies.alpha]]
modId="minecraft"
versionRange="[1.20.1,1.21)"
)t";

// Fields of `want` that a case leaves out stay empty and are still compared, so a case also pins
// down what must not be picked up.
struct Case {
  std::string name;
  std::vector<ZipEntry> entries;
  FileMeta want;  // `icon` not compared here
};

class JarMeta : public ::testing::TestWithParam<Case> {};

TEST_P(JarMeta, ReadsEachFormatAndMixes) {
  TempDir dir;
  const fs::path jar = dir / "mods" / "m.jar";
  testing::write_jar(jar, GetParam().entries);
  auto meta = meta_from_jar(jar, dir / "icons");
  // Even the cases with nothing usable inside must get past this, since unusable metadata is no
  // error. The check is fatal because the lines below dereference the result.
  ASSERT_TRUE(meta) << meta.error().to_string();
  meta->icon.reset();
  const FileMeta& w = GetParam().want;
  EXPECT_EQ(meta->name, w.name);
  EXPECT_EQ(meta->version, w.version);
  EXPECT_EQ(meta->authors, w.authors);
  EXPECT_EQ(meta->description, w.description);
  EXPECT_EQ(meta->mod_ids, w.mod_ids);
  EXPECT_EQ(meta->formats, w.formats);
  EXPECT_EQ(meta->minecraft_predicates, w.minecraft_predicates);
  EXPECT_EQ(meta->minecraft_range, w.minecraft_range);
}

using F = MetaFormat;

INSTANTIATE_TEST_SUITE_P(
    Cases, JarMeta,
    ::testing::Values(
        Case{"FabricAndModsToml",
             {{"fabric.mod.json",
               R"({"id":"alpha","name":" Fabric\tName ","version":"2.0","description":"D","provides":["beta","",3],)"
               R"("authors":["Ann",{"name":"Ann"},{"name":"§aBob"},7],"depends":{"minecraft":[">=1.20","<1.22"]}})"},
              {"META-INF/mods.toml", kModsToml}},
             {.name = "Fabric Name",
              .version = "2.0",
              .authors = {"Ann", "Bob", "Alice"},
              .description = "D",
              .mod_ids = {"alpha", "beta"},
              .formats = {F::Fabric, F::ModsToml},
              .minecraft_predicates = {">=1.20", "<1.22"},
              .minecraft_range = "[1.20.1,1.21)"}},
        Case{"ModsTomlPlaceholderFromManifest",
             {{"META-INF/mods.toml", kModsToml},
              {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nImplementation-Version: 1.4.2\r\n"}},
             {.name = "Alpha Mod",
              .version = "1.4.2",
              .authors = {"Alice", "Bob"},
              .description = "Line one line two",
              .mod_ids = {"alpha", "beta"},
              .formats = {F::ModsToml},
              .minecraft_range = "[1.20.1,1.21)"}},
        Case{"PlaceholderWithoutManifestLine",
             {{"META-INF/mods.toml", kModsToml}, {"META-INF/MANIFEST.MF", "implementation-version: 1.4.2\n"}},
             {.name = "Alpha Mod",
              .authors = {"Alice", "Bob"},
              .description = "Line one line two",
              .mod_ids = {"alpha", "beta"},
              .formats = {F::ModsToml},
              .minecraft_range = "[1.20.1,1.21)"}},
        Case{"NeoForgeFirstThenModsToml",
             {{"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"neo\"\nversion=\"3\"\n"},
              {"META-INF/mods.toml", "[[mods]]\nmodId=\"old\"\nversion=\"1\"\n"}},
             {.version = "3", .mod_ids = {"neo", "old"}, .formats = {F::NeoForge, F::ModsToml}}},
        Case{"TomlWithANumberVersionIsSkipped",
             {{"META-INF/mods.toml", "[[mods]]\nmodId=\"x\"\nversion=3\n"}},
             {}},
        Case{"McmodIgnoredBesideOthers",
             {{"fabric.mod.json", R"({"id":"f"})"}, {"mcmod.info", R"([{"modid":"legacy","name":"L"}])"}},
             {.mod_ids = {"f"}, .formats = {F::Fabric}}},
        Case{"McmodModList",
             {{"mcmod.info",
               R"({"modList":[{"modid":"a","name":"A","version":"1","authorList":["X"," "],"authors":["Y"]},{"modid":"b"}]})"}},
             {.name = "A", .version = "1", .authors = {"X"}, .mod_ids = {"a", "b"}, .formats = {F::LegacyForge}}},
        Case{"McmodEmptyModList", {{"mcmod.info", R"({"modList":[]})"}}, {}},
        Case{"QuiltWithoutLoaderAddsNothing", {{"quilt.mod.json", R"({"schema_version":1})"}}, {}},
        Case{"Quilt",
             {{"quilt.mod.json",
               R"({"quilt_loader":{"id":"q","version":"0.1","provides":["p",{"id":" r "}],)"
               R"("depends":["fabric",{"id":"minecraft","versions":">=1.20"}],)"
               R"("metadata":{"name":"Q","contributors":{"Zed":"Owner","Amy":"Dev","":"x"}}}})"}},
             {.name = "Q",
              .version = "0.1",
              .authors = {"Amy", "Zed"},
              .mod_ids = {"q", "p", "r"},
              .formats = {F::Quilt},
              .minecraft_predicates = {">=1.20"}}},
        Case{"RawLineBreakInString", {{"fabric.mod.json", "{\"id\":\"x\",\"description\":\"a\nb\"}"}},
             {.description = "a b", .mod_ids = {"x"}, .formats = {F::Fabric}}},
        Case{"NotJsonFallsToAnotherFormat",
             {{"fabric.mod.json", "not json"}, {"META-INF/mods.toml", "[[mods]]\nmodId=\"t\"\n"}},
             {.mod_ids = {"t"}, .formats = {F::ModsToml}}}),
    [](const auto& info) { return info.param.name; });

// Jars a and b hold the same icon bytes under different paths, c holds one byte more than the cap,
// and d holds 4 bytes, below the 8-byte minimum.
TEST(JarMetaIcon, PicksTheLargestAndCachesOnceUpToTheCap) {
  TempDir dir;
  const fs::path icons = dir / "icons";
  const std::string png(2u << 20, 'p');  // exactly the cap
  const std::string over(png + "!");
  // Sizes must be compared as numbers: as text "16" sorts after "128" and would pick s.png. The
  // key "big" is no number, and its c.png isn't in the jar. "/b.png" has to match the entry
  // "b.png", so the leading slash can't count.
  testing::write_jar(dir / "a.jar", {{"fabric.mod.json", R"({"id":"a","icon":{"16":"s.png","128":"/b.png","big":"c.png"}})"},
                                     {"b.png", png}, {"s.png", "small-icon"}});
  testing::write_jar(dir / "b.jar", {{"fabric.mod.json", R"({"id":"b","icon":"assets/b/icon.png"})"},
                                     {"assets/b/icon.png", png}});
  testing::write_jar(dir / "c.jar", {{"fabric.mod.json", R"({"id":"c","icon":"i.png"})"}, {"i.png", over}});
  testing::write_jar(dir / "d.jar", {{"fabric.mod.json", R"({"id":"d","icon":"i.png"})"}, {"i.png", "tiny"}});
  // The expected name comes from the bytes alone, which is why both jars must answer with the same
  // one.
  const std::string name = core::sha1_hex(png) + ".png";
  EXPECT_EQ(meta_from_jar(dir / "a.jar", icons)->icon, name);
  EXPECT_EQ(meta_from_jar(dir / "b.jar", icons)->icon, name);
  EXPECT_EQ(TempDir::read(icons / name), png);
  // One entry in the folder means that the second jar reused the first one's file and that no
  // temporary file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(icons), fs::directory_iterator()), 1);
  // A cached icon left short (a crash before it reached the disk) is written again.
  std::filesystem::resize_file(icons / name, 10);
  EXPECT_EQ(meta_from_jar(dir / "b.jar", icons)->icon, name);
  // The name is derived from the bytes in the jar, so it would match even with the 10-byte file
  // still in place; only the content shows that the size difference led to a rewrite.
  EXPECT_EQ(TempDir::read(icons / name), png);
  EXPECT_FALSE(meta_from_jar(dir / "c.jar", icons)->icon);
  EXPECT_FALSE(meta_from_jar(dir / "d.jar", icons)->icon);
}

TEST(JarMetaHostile, BoundsAndOddEntries) {
  TempDir dir;
  // A zip bomb: a metadata entry that inflates far past its limit.
  const std::string zeros(64u << 20, ' ');
  // The text is well-formed JSON once inflated, as spaces are allowed before the closing brace.
  // Only the size limit can keep its id out, not a parse error.
  testing::write_jar(dir / "bomb.jar", {{"fabric.mod.json", "{\"id\":\"bomb\"" + zeros + "}"}});
  auto bomb = meta_from_jar(dir / "bomb.jar", dir / "icons");
  ASSERT_TRUE(bomb);
  EXPECT_TRUE(bomb->formats.empty());
  // A crafted entry that declares less than it holds is held to the bytes.
  game::testing::write_zip_declaring(dir / "lies.jar", "fabric.mod.json", "{\"id\":\"lie\"" + std::string(2u << 20, ' ') + "}",
                                     100);
  // The entry claims 100 bytes but holds a little over 2 MiB. A reader that checked just the
  // declared size would let it through.
  auto lies = meta_from_jar(dir / "lies.jar", dir / "icons");
  ASSERT_TRUE(lies) << lies.error().to_string();
  EXPECT_TRUE(lies->formats.empty());
  // Link entries are never read, whatever they name.
  testing::write_jar(dir / "link.jar", {{"real.png", std::string(100, 'x')}},
                     {{"fabric.mod.json", R"({"id":"linked"})"}});
  // The link's target text is itself valid Fabric JSON, so reading the link's own bytes as the
  // file would show up as a Fabric format.
  auto link = meta_from_jar(dir / "link.jar", dir / "icons");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->formats.empty());
  // Not a ZIP at all, and a FIFO in a jar's place, fail at once.
  dir.write("plain.jar", "just text");
  EXPECT_FALSE(meta_from_jar(dir / "plain.jar", dir / "icons"));
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here: a
  // reader that opened it plainly would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.jar").c_str(), 0600), 0);
  EXPECT_FALSE(meta_from_jar(dir / "pipe.jar", dir / "icons"));
}

TEST(JarMetaHostile, DeepTomlStaysWithinAWorkersStack) {
  TempDir dir;
  // Nesting far past what any parser should follow, read on a blocking-pool
  // thread with its default stack, as the refresh reads jars.
  const std::string deep = "[[mods]]\nmodId=\"deep\"\nx=" + std::string(200'000, '[') + std::string(200'000, ']') + "\n";
  // The cut keeps the entry within `kMetaFileLimit`, so its size isn't what gets it refused and
  // the text reaches the parsing step; a text already shorter stays whole.
  testing::write_jar(dir / "deep.jar", {{"META-INF/mods.toml", deep.substr(0, kMetaFileLimit)}});
  auto meta = core::async::run_blocking([&] { return meta_from_jar(dir / "deep.jar", dir / "icons"); });
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->formats.empty());
  // The declarations reader takes the same jar on the same kind of thread, since it must survive
  // the nesting as well. It too answers with an empty success, not an error.
  auto declared = core::async::run_blocking(
      [&]() -> core::Result<Declared> { return declared_from_jar(dir / "deep.jar", LoaderFamily::Forge); });
  ASSERT_TRUE(declared);
  EXPECT_TRUE(declared->mods.empty());
}

}  // namespace
}  // namespace varu::content
