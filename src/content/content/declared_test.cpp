/*
 * Checks how mod metadata becomes declarations, from single texts up to jars nested in jars. The
 * parse tests feed entry names and bytes straight to the parser, while the jar tests write real
 * archives into a temporary folder and read them through declared_from_jar. Most expectations
 * compare the compact JSON text, which also fixes the order of items and which keys are left out.
 * The last test gives oversized and heavily nested jars and bounds the time and the number of mods
 * that come out.
 */
#include "content/content/declared.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

#include "content/content/declared_jar.h"
#include "content/content/declared_parse.h"
#include "content/content/jar_test_support.h"
#include "core/json/writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntry;
using varu::testing::TempDir;

std::string text_of(const Declared& d) { return *core::json::write_compact(declared_json(d), "test"); }

// A refused file becomes a mod called "<nothing>", so text comparisons can tell it from a file
// that parsed to empty declarations. The nested jar list is dropped here; tests that need it call
// the parser themselves.
Declared parsed(std::string_view entry, std::string_view bytes, std::optional<std::string> fallback = std::nullopt) {
  auto p = declared_parse_fabric_quilt(entry, bytes, fallback);
  return p ? p->declared : Declared{.mods = {{"<nothing>", std::nullopt}}};
}

TEST(DeclaredJson, WritesSparselyAndReadsLeniently) {
  const Declared one{.mods = {{"a", std::nullopt}}};
  EXPECT_EQ(text_of(one), R"({"mods":[{"id":"a"}]})");
  // Covers both forms of each optional part: "b" has no version and "d" has no version list, and
  // both keys must be missing from the text yet read back as equal.
  const Declared full{.mods = {{"a", "1"}, {"b", std::nullopt}},
                      .depends = {{"c", {">=1", "<2"}}},
                      .breaks = {{"d", {}}},
                      .conflicts = {{"e", {"*"}}}};
  const std::string text = text_of(full);
  EXPECT_EQ(text, R"({"mods":[{"id":"a","version":"1"},{"id":"b"}],"depends":[{"id":"c","versions":[">=1","<2"]}],)"
                  R"("breaks":[{"id":"d"}],"conflicts":[{"id":"e","versions":["*"]}]})");
  auto doc = core::json::Document::parse(text);
  EXPECT_EQ(declared_relations_read(doc->root()), full);
  // Unknown keys are ignored, so an object with nothing of interest reads as empty declarations
  // and not as a failure.
  auto empty = core::json::Document::parse(R"({"other":1})");
  EXPECT_EQ(declared_relations_read(empty->root()), Declared{});
  auto null_version = core::json::Document::parse(R"({"mods":[{"id":"a","version":null}]})");
  EXPECT_EQ(declared_relations_read(null_version->root()), one);
  // Leniency ends here: a mod without an id, a key given twice and a relation without an id each
  // make the whole read fail.
  for (const char* bad : {R"({"mods":[{"version":"1"}]})", R"({"mods":[],"mods":[]})", R"({"depends":[{"versions":[]}]})"}) {
    auto d = core::json::Document::parse(bad);
    EXPECT_FALSE(declared_relations_read(d->root())) << bad;
  }
}

TEST(DeclaredParse, FabricReading) {
  // Ids are trimmed before the emptiness check, so a blank id refuses the file, while an empty
  // version only leaves the version out.
  EXPECT_EQ(text_of(parsed("fabric.mod.json", R"({"id":"  "})")), R"({"mods":[{"id":"<nothing>"}]})");
  EXPECT_EQ(text_of(parsed("fabric.mod.json", R"({"id":" m ","version":""})")), R"({"mods":[{"id":"m"}]})");
  // A byte order mark in the entry name is not stripped, so the name no longer matches. The
  // literal is split because a hex escape takes as many hex digits as follow, and would otherwise
  // swallow the "fab" of "fabric".
  EXPECT_EQ(text_of(parsed("\xEF\xBB\xBF" "fabric.mod.json", R"({"id":"m"})")), R"({"mods":[{"id":"<nothing>"}]})");
  // In the content, by contrast, the mark is skipped, and a raw line break inside a string is
  // accepted although strict JSON forbids it.
  EXPECT_EQ(text_of(parsed("fabric.mod.json", "\xEF\xBB\xBF{\"id\":\"m\",\"description\":\"a\nb\"}")),
            R"({"mods":[{"id":"m"}]})");
  // From provides, the mod's own id, the second "x" and the number 3 are dropped, and "x" takes
  // the version of "m". Items of the wrong type do not fail the file: the 2 vanishes from the
  // list, and "java":17 stays as a dependency without versions. The dependencies come out ordered
  // by id, so fabric-api precedes fabric-language-kotlin.
  EXPECT_EQ(text_of(parsed("fabric.mod.json",
                           R"({"id":"m","version":"1","provides":["m","x","x",3],)"
                           R"("depends":{"fabric-language-kotlin":"*","fabric-api":[">=0.9",">=1",2],"java":17},)"
                           R"("breaks":{"old":"<1"},"conflicts":{"c":"*"}})")),
            R"({"mods":[{"id":"m","version":"1"},{"id":"x","version":"1"}],)"
            R"("depends":[{"id":"fabric-api","versions":[">=0.9",">=1"]},{"id":"fabric-language-kotlin","versions":["*"]},)"
            R"({"id":"java"}],"breaks":[{"id":"old","versions":["<1"]}],"conflicts":[{"id":"c","versions":["*"]}]})");
  auto jars = declared_parse_fabric_quilt(
      "fabric.mod.json", R"({"id":"m","jars":[{"file":" a.jar "},{"file":""},"b.jar"]})", std::nullopt);
  ASSERT_TRUE(jars);
  // The path is trimmed, the empty one is dropped, and the bare string is ignored, since this
  // format lists nested jars as objects with a file key.
  EXPECT_EQ(jars->jars, std::vector<std::string>{"a.jar"});
  // Only the exact name gets a JSON reading.
  EXPECT_FALSE(declared_parse_fabric_quilt("Fabric.mod.json", R"({"id":"m"})", std::nullopt));
}

TEST(DeclaredParse, QuiltReading) {
  // Provided mods without their own version inherit "2", while "s" keeps "9". A provided id given
  // as a plain string is kept as written, spaces included, but one in an object is trimmed. Among
  // the dependencies, "org.x:lib" is reduced to "lib", the optional one is left out, and so is
  // "obj", whose versions are an object. Quilt conflicts are not read, so "never" must not appear.
  EXPECT_EQ(text_of(parsed("quilt.mod.json",
                           R"({"quilt_loader":{"id":"q","version":"2","provides":[" p ",{"id":"r"},{"id":" s ","version":"9"},)"
                           R"({"id":""}],"depends":["fabric-api",{"id":"org.x:lib"},{"id":"o","optional":true},)"
                           R"({"id":"n","optional":false,"versions":">=1"},{"id":"obj","versions":{"any":[]}}],)"
                           R"("breaks":[{"id":"b"}],"conflicts":[{"id":"never"}],"jars":[" n.jar ",""]}})")),
            R"({"mods":[{"id":"q","version":"2"},{"id":" p ","version":"2"},{"id":"r","version":"2"},{"id":"s","version":"9"}],)"
            R"("depends":[{"id":"fabric-api"},{"id":"lib"},{"id":"n","versions":[">=1"]}],"breaks":[{"id":"b"}]})");
  EXPECT_EQ(text_of(parsed("quilt.mod.json", R"({"quilt_loader":{}})")), R"({"mods":[{"id":"<nothing>"}]})");
}

TEST(DeclaredParse, TomlReading) {
  // Each dependency block tests one rule. An explicit type outranks the mandatory flag, so "opt"
  // is left out despite mandatory=true and "req" is kept despite mandatory=false; the flag decides
  // only where no type is given, as with "skip". The last block belongs to "other", which this
  // file does not declare, so it is ignored.
  const std::string toml = R"t(
[[mods]]
modId="m"
version="${file.jarVersion}"
[[mods]]
modId="m"
version="${file.jarVersion}"
[[mods]]
modId="m2"
version="2 "
[[dependencies.m]]
modId="forge"
versionRange="[47,)"
[[dependencies.m]]
modId="opt"
type="optional"
mandatory=true
[[dependencies.m]]
modId="req"
type="required"
mandatory=false
[[dependencies.m]]
modId="upper"
type="OPTIONAL"
[[dependencies.m]]
modId="skip"
mandatory=false
[[dependencies.m]]
modId="inc"
type="incompatible"
versionRange="[1.0]"
[[dependencies.m]]
modId="disc"
type="discouraged"
[[dependencies.other]]
modId="ignored"
)t";
  // The fallback "1.4" replaces the version placeholder, and the second "m" is dropped as a
  // duplicate. A missing versionRange becomes "*". Incompatible mods land in breaks, discouraged
  // ones in conflicts.
  EXPECT_EQ(text_of(parsed("META-INF/mods.toml", toml, "1.4")),
            R"({"mods":[{"id":"m","version":"1.4"},{"id":"m2","version":"2 "}],)"
            R"("depends":[{"id":"forge","versions":[">=47"]},{"id":"req","versions":["*"]}],)"
            R"("breaks":[{"id":"inc","versions":["=1.0"]}],"conflicts":[{"id":"disc","versions":["*"]}]})");
  // With no fallback, an unresolved placeholder gives no version at all; its text must not leak
  // into the declarations.
  EXPECT_EQ(text_of(parsed("META-INF/mods.toml", "[[mods]]\nmodId=\"m\"\nversion=\"${x}\"\n")), R"({"mods":[{"id":"m"}]})");

  // A storage mod's NeoForge file as published: type, side and ordering in
  // capitals. Its optional companions stay optional.
  const std::string capitals = R"t(modLoader="javafml"
loaderVersion="[1,)"
license="MIT"
[[mods]]
modId="storage"
version="12.1.0"
displayName="Storage"
[[dependencies.storage]]
modId="neoforge"
type="REQUIRED"
versionRange="[21.0,)"
ordering="NONE"
side="BOTH"
[[dependencies.storage]]
modId="jei"
type="OPTIONAL"
versionRange="[19.0,)"
ordering="AFTER"
side="CLIENT"
[[dependencies.storage]]
modId="curios"
type="Optional"
ordering="NONE"
side="BOTH"
[[dependencies.storage]]
modId="oldstorage"
type="INCOMPATIBLE"
side="BOTH"
[[dependencies.storage]]
modId="sorter"
type="DISCOURAGED"
side="SERVER"
)t";
  // An optional entry stays out even when it names a range, as "jei" does, and "curios" covers
  // mixed case.
  EXPECT_EQ(text_of(parsed("META-INF/neoforge.mods.toml", capitals)),
            R"({"mods":[{"id":"storage","version":"12.1.0"}],"depends":[{"id":"neoforge","versions":[">=21.0"]}],)"
            R"("breaks":[{"id":"oldstorage","versions":["*"]}],"conflicts":[{"id":"sorter","versions":["*"]}]})");
  // Unlike the JSON readings, one value of the wrong type refuses the whole file: the third text
  // declares a valid mod, yet its quoted "yes" is not a boolean.
  for (const char* bad : {"[[mods]]\nmodId=\"\"\n", "[[mods]]\nmodId=3\n",
                          "[[mods]]\nmodId=\"m\"\n[[dependencies.m]]\nmandatory=\"yes\"\n", "mods=\"x\"\n", "not toml ["})
    EXPECT_FALSE(declared_parse_fabric_quilt("META-INF/mods.toml", bad, std::nullopt)) << bad;
  // The byte 0xFF never occurs in valid UTF-8, which TOML requires.
  EXPECT_FALSE(declared_parse_fabric_quilt("META-INF/mods.toml", "[[mods]]\nmodId=\"\xFF\"\n", std::nullopt));
}

TEST(DeclaredParse, MavenRanges) {
  // A square bracket includes its bound and a round one excludes it. Bounds of one interval are
  // joined by a space in one string and must hold together, while separate intervals become
  // separate strings as alternatives: "[1.0],[2.0,3.0)" gives "=1.0" and ">=2.0 <3.0". A lower
  // bound of zero, included and with no upper bound, restricts nothing and becomes "*", but "(0,)"
  // still excludes 0. Text that is not a closed interval also becomes "*".
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"[47,)", {">=47"}},
      {"[1.20.1,1.21)", {">=1.20.1 <1.21"}},
      {"[1.0],[2.0,3.0)", {"=1.0", ">=2.0 <3.0"}},
      {"(,1.0]", {"<=1.0"}},
      {"[0,)", {"*"}},
      {"[0.0,)", {"*"}},
      {"(0,)", {">0"}},
      {"", {"*"}},
      {"1.2", {"*"}},
      {"[1.0", {"*"}},
      {" [ 1.0 , 2.0 ] ", {">=1.0 <=2.0"}},
  };
  for (const auto& [range, want] : cases) EXPECT_EQ(declared_maven_range(range), want) << range;
}

TEST(DeclaredJar, CandidatesByFamily) {
  TempDir dir;
  const std::string fabric = testing::fabric_mod_json("fab");
  const std::string quilt = R"({"quilt_loader":{"id":"qui"}})";
  testing::write_jar(dir / "both.jar", {{"fabric.mod.json", fabric}, {"quilt.mod.json", quilt}});
  testing::write_jar(dir / "fabric_only.jar", {{"fabric.mod.json", fabric}});
  testing::write_jar(dir / "bad_fabric.jar", {{"fabric.mod.json", "{"}, {"quilt.mod.json", quilt}});
  testing::write_jar(dir / "toml.jar", {{"META-INF/mods.toml", "[[mods]]\nmodId=\"old\"\n"}});
  testing::write_jar(dir / "neo.jar", {{"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"neo\"\n"}});
  // Gives the first mod's id, or an empty string when there are no mods, so a missing file, a
  // non-zip and a jar without usable metadata all look alike.
  auto first = [&](const char* jar, LoaderFamily f) {
    const Declared d = declared_from_jar(dir / jar, f);
    return d.mods.empty() ? std::string() : d.mods[0].id;
  };
  // A family prefers its own metadata file and falls back to its relative's when that is missing
  // or does not parse.
  EXPECT_EQ(first("both.jar", LoaderFamily::Fabric), "fab");
  EXPECT_EQ(first("both.jar", LoaderFamily::Quilt), "qui");
  EXPECT_EQ(first("fabric_only.jar", LoaderFamily::Quilt), "fab");
  EXPECT_EQ(first("bad_fabric.jar", LoaderFamily::Fabric), "qui");
  EXPECT_EQ(first("toml.jar", LoaderFamily::NeoForge), "old");
  EXPECT_EQ(first("toml.jar", LoaderFamily::Forge), "old");
  // The fallback runs one way only: NeoForge accepts the older mods.toml, but Forge does not
  // accept neoforge.mods.toml.
  EXPECT_EQ(first("neo.jar", LoaderFamily::Forge), "");
  EXPECT_EQ(first("toml.jar", LoaderFamily::Fabric), "");
  EXPECT_EQ(first("missing.jar", LoaderFamily::Fabric), "");
  dir.write("text.jar", "no zip");
  EXPECT_EQ(first("text.jar", LoaderFamily::Fabric), "");

  // A metadata file of exactly the limit is read; one byte more is absent.
  std::string at_limit = "[[mods]]\nmodId=\"big\"\n";
  // The padding is a TOML comment, so size alone decides the outcome. The text so far is 21 bytes,
  // and the "#" and line break add 2, which leaves kMetaFileLimit - 23 filler bytes.
  at_limit += "#" + std::string(kMetaFileLimit - at_limit.size() - 2, 'x') + "\n";
  ASSERT_EQ(at_limit.size(), kMetaFileLimit);
  testing::write_jar(dir / "limit.jar", {{"META-INF/mods.toml", at_limit}});
  testing::write_jar(dir / "over.jar", {{"META-INF/mods.toml", at_limit + "\n"}});
  EXPECT_EQ(first("limit.jar", LoaderFamily::Forge), "big");
  EXPECT_EQ(first("over.jar", LoaderFamily::Forge), "");
}

TEST(DeclaredJar, ManifestVersionAndJarjarList) {
  EXPECT_EQ(declared_manifest_version("A: b\r\nImplementation-Version: 1.2.3\r\n"), "1.2.3");
  // The first matching line settles it: its blank value gives no version, and the later line is
  // not consulted.
  EXPECT_EQ(declared_manifest_version("Implementation-Version:   \nImplementation-Version: 2\n"), std::nullopt);
  // In a manifest, a line that starts with a space continues the previous one, so this is not a
  // header.
  EXPECT_EQ(declared_manifest_version(" Implementation-Version: 2\n"), std::nullopt);
  // Duplicates survive this step. Reading each path just once is left to the code that opens the
  // nested jars.
  EXPECT_EQ(declared_zip_entry(R"({"jars":[{"path":""},{"path":3},{"path":"META-INF/jarjar/a.jar"},"x",{"path":"META-INF/jarjar/a.jar"}]})"),
            (std::vector<std::string>{"META-INF/jarjar/a.jar", "META-INF/jarjar/a.jar"}));
  EXPECT_TRUE(declared_zip_entry("[]").empty());
}

TEST(DeclaredJar, NestedJarsDownToThreeLevels) {
  TempDir dir;
  const fs::path scratch = dir / "scratch.zip";
  // Gives each level a dependency named after itself, which would show up in the result if
  // relations of nested jars were taken over.
  auto fabric_nesting = [](const std::string& id, const std::string& version, const char* child) {
    std::string extra = child ? std::string(R"(,"jars":[{"file":")") + child + "\"}]" : "";
    extra += R"(,"depends":{"dep-)" + id + "\":\"*\"}";
    return testing::fabric_mod_json(id, version, extra);
  };
  // Built from the inside out, because each jar embeds the finished bytes of its child.
  const std::string d = testing::jar_bytes(scratch, {{"fabric.mod.json", fabric_nesting("d", "1", nullptr)}});
  const std::string c = testing::jar_bytes(scratch, {{"fabric.mod.json", fabric_nesting("c", "1", "d.jar")}, {"d.jar", d, false}});
  const std::string b = testing::jar_bytes(scratch, {{"fabric.mod.json", fabric_nesting("b", "1", "c.jar")}, {"c.jar", c, false}});
  const std::string a = testing::jar_bytes(
      scratch, {{"fabric.mod.json", R"({"id":"a","version":"1","provides":["outer"],"jars":[{"file":"b.jar"}]})"},
                {"b.jar", b, false}});
  // "none.jar" is listed but not in the archive and must be passed over. Jar "a" also provides
  // "outer", which the outer jar already declares, so that id must appear once.
  testing::write_jar(dir / "outer.jar",
                     {{"fabric.mod.json", R"({"id":"outer","version":"1","jars":[{"file":"a.jar"},{"file":"none.jar"}]})"},
                      {"a.jar", a, false}});
  // The jars a, b and c sit one, two and three levels down and are read; d would be the fourth. No
  // depends key is expected, so nested jars contribute mods but not their dependencies.
  const Declared got = declared_from_jar(dir / "outer.jar", LoaderFamily::Fabric);
  EXPECT_EQ(text_of(got), R"({"mods":[{"id":"outer","version":"1"},{"id":"a","version":"1"},{"id":"b","version":"1"},)"
                          R"({"id":"c","version":"1"}]})");

  // Forge: nested jars come from the jar-in-jar list.
  const std::string lib = testing::jar_bytes(scratch, {{"META-INF/mods.toml", "[[mods]]\nmodId=\"lib\"\nversion=\"2\"\n"}});
  testing::write_jar(dir / "forge.jar", {{"META-INF/mods.toml", "[[mods]]\nmodId=\"main\"\n"},
                                         {"META-INF/jarjar/metadata.json", R"({"jars":[{"path":"META-INF/jarjar/lib.jar"}]})"},
                                         {"META-INF/jarjar/lib.jar", lib}});
  EXPECT_EQ(text_of(declared_from_jar(dir / "forge.jar", LoaderFamily::Forge)),
            R"({"mods":[{"id":"main"},{"id":"lib","version":"2"}]})");
  // The fabric family never reads the jar-in-jar list.
  testing::write_jar(dir / "fabric_jarjar.jar", {{"fabric.mod.json", R"({"id":"f"})"},
                                                 {"META-INF/jarjar/metadata.json", R"({"jars":[{"path":"l.jar"}]})"},
                                                 {"l.jar", lib}});
  EXPECT_EQ(text_of(declared_from_jar(dir / "fabric_jarjar.jar", LoaderFamily::Fabric)), R"({"mods":[{"id":"f"}]})");
}

TEST(DeclaredJar, HostileNestingStaysBounded) {
  TempDir dir;
  const fs::path scratch = dir / "scratch.zip";
  // One nested path listed 100,000 times is read once.
  const std::string lib = testing::jar_bytes(scratch, {{"fabric.mod.json", R"({"id":"lib"})"}});
  std::string many = R"({"quilt_loader":{"id":"many","jars":[)";
  // The Quilt format allows bare strings, so an item costs 4 bytes with its comma and the list
  // stays near 400,000 bytes. The check below ensures the metadata is not skipped for its size.
  for (int i = 0; i < 100'000; ++i) many += std::string(i ? "," : "") + R"("l")";
  many += "]}}";
  ASSERT_LT(many.size(), kMetaFileLimit);
  testing::write_jar(dir / "many.jar", {{"quilt.mod.json", many}, {"l", lib}});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(text_of(declared_from_jar(dir / "many.jar", LoaderFamily::Quilt)), R"({"mods":[{"id":"many"},{"id":"lib"}]})");
  // Repeated ids may be merged in the result, so the elapsed time is checked as well.
  EXPECT_LT(std::chrono::steady_clock::now() - start, varu::testing::timeouts::process());

  // A three-level fan-out: 20 jars, each nesting 20, each nesting 20 (8,000
  // leaves). The shared budget passes over the rest once it is spent.
  auto nesting = [&](const std::string& id, const std::vector<ZipEntry>& children) {
    std::string json = R"({"id":")" + id + R"(","jars":[)";
    for (std::size_t i = 0; i < children.size(); ++i) json += std::string(i ? "," : "") + R"({"file":")" + children[i].name + "\"}";
    json += "]}";
    std::vector<ZipEntry> entries{{"fabric.mod.json", json}};
    entries.insert(entries.end(), children.begin(), children.end());
    return entries;
  };
  // All leaves hold the same "lib" jar and each top nests the same 20 mids, so the whole tree has
  // only 1 + 20 + 20 + 1 = 42 distinct ids.
  std::vector<ZipEntry> leaves;
  for (int i = 0; i < 20; ++i) leaves.push_back({"leaf" + std::to_string(i) + ".jar", lib, false});
  std::vector<ZipEntry> mids;
  for (int i = 0; i < 20; ++i) mids.push_back({"mid" + std::to_string(i) + ".jar", testing::jar_bytes(scratch, nesting("mid" + std::to_string(i), leaves)), false});
  std::vector<ZipEntry> tops;
  for (int i = 0; i < 20; ++i) tops.push_back({"top" + std::to_string(i) + ".jar", testing::jar_bytes(scratch, nesting("top" + std::to_string(i), mids)), false});
  testing::write_jar(dir / "fan.jar", nesting("fan", tops));
  start = std::chrono::steady_clock::now();
  const Declared fan = declared_from_jar(dir / "fan.jar", LoaderFamily::Fabric);
  EXPECT_LT(std::chrono::steady_clock::now() - start, varu::testing::timeouts::launcher());
  ASSERT_FALSE(fan.mods.empty());
  EXPECT_EQ(fan.mods[0].id, "fan");
  // 20 tops + 400 mids + 8000 leaves would be 8420 jars; at 64 KiB each the
  // budget takes 4096 at most.
  EXPECT_LE(fan.mods.size(), 1u + 4096u);
  // The lower bound catches a budget that runs out almost at once: the outer mod and at least 20
  // more must come through.
  EXPECT_GE(fan.mods.size(), 1u + 20u);

  // A nested entry over 32 MiB is passed over; the outer jar still counts.
  const std::string big(kNestedJarLimit + 1, '\0');
  testing::write_jar(dir / "big.jar", {{"fabric.mod.json", R"({"id":"big","jars":[{"file":"b.jar"}]})"}, {"b.jar", big}});
  EXPECT_EQ(text_of(declared_from_jar(dir / "big.jar", LoaderFamily::Fabric)), R"({"mods":[{"id":"big"}]})");
}

}  // namespace
}  // namespace varu::content
