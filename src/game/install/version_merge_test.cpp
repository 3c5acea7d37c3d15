/*
 * Checks the merge of a loader's document over a game's, the stored copy of a version document,
 * and the helpers for old-style arguments. Most cases parse small JSON texts with `doc`, merge
 * them and compare single fields. The inputs are often compared with the result afterwards, which
 * works because the merge receives copies. The logging cases use fuller documents for two loaders
 * over the same game.
 */
#include "game/install/version_merge.h"

#include <gtest/gtest.h>

#include "game/install/legacy_args.h"
#include "game/meta/version_json_read.h"
#include "game/meta/version_json_write.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

// A text that doesn't parse is a recorded failure, not an abort: the test goes on with an empty
// document, so the parse error printed here is the first one to read.
VersionJson doc(std::string_view text) {
  auto v = parse_version_json(text, "test");
  EXPECT_TRUE(v) << (v ? "" : v.error().to_string());
  return v ? *v : VersionJson{};
}

TEST(MergeVersionJson, LoaderProfileOverModernGame) {
  auto game = doc(R"({"id":"1.20.1","type":"release","mainClass":"net.minecraft.client.main.Main",
    "libraries":[{"name":"org.ow2.asm:asm:9.3"},{"name":"com.mojang:brigadier:1.1.8"}],
    "arguments":{"game":["--username","${auth_player_name}"],"jvm":["-cp","${classpath}"]},
    "assetIndex":{"id":"5","sha1":"aa","size":1,"url":"u"},"javaVersion":{"component":"java-runtime-gamma","majorVersion":17}})");
  auto fabric = doc(R"({"id":"fabric-loader-0.15.0-1.20.1","inheritsFrom":"1.20.1","mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",
    "libraries":[{"name":"org.ow2.asm:asm:9.6"},{"name":"net.fabricmc:fabric-loader:0.15.0"}],
    "arguments":{"game":[],"jvm":["-DFabricMcEmu= net.minecraft.client.main.Main "]}})");
  auto m = merge_version_json(fabric, game);
  EXPECT_EQ(m.id, "fabric-loader-0.15.0-1.20.1");
  // The game's document is a root. The child's own "1.20.1" must not show through, or the merged
  // document would ask for the same parent again.
  EXPECT_FALSE(m.inherits_from);
  EXPECT_EQ(m.main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(m.type, "release");
  // Neither text has a `jar`, so the parent's id is used.
  EXPECT_EQ(m.jar, "1.20.1");
  ASSERT_EQ(m.libraries.size(), 4u);  // nothing de-duplicated, the loader's first
  EXPECT_EQ(m.libraries[0].name, "org.ow2.asm:asm:9.6");
  // Indexes 0 and 1 are the loader's libraries, 2 and 3 the game's. Both versions of asm stay in
  // the list, the loader's ahead of the game's.
  EXPECT_EQ(m.libraries[2].name, "org.ow2.asm:asm:9.3");
  ASSERT_TRUE(m.arguments);
  // The loader's game list is empty, so the joined list equals the game's own.
  EXPECT_EQ(m.arguments->game, game.arguments->game);
  // Two words from the game, then the loader's one at index 2. Its inner and trailing spaces must
  // survive, as list entries are not split again.
  ASSERT_EQ(m.arguments->jvm.size(), 3u);
  EXPECT_EQ(std::get<std::string>(m.arguments->jvm[2]), "-DFabricMcEmu= net.minecraft.client.main.Main ");
  EXPECT_EQ(m.asset_index, game.asset_index);
  EXPECT_EQ(m.java_version, game.java_version);
  EXPECT_FALSE(m.minecraft_arguments);
}

TEST(MergeVersionJson, ChildArgumentsOverLegacyParentConvertsIt) {
  // The two spaces before `--version` must not yield an empty word, and the JSON `\t` is a real
  // tab that must not separate words.
  auto old = doc(R"({"id":"1.7.10","minecraftArguments":"--username ${auth_player_name}  --version\t1 ${version_name}","libraries":[]})");
  auto child = doc(R"({"id":"forge","arguments":{"game":["--tweakClass","x"],"jvm":["-Dchild"],"default-user-jvm":["-Xmx2G"]},"libraries":[]})");
  auto m = merge_version_json(child, old);
  ASSERT_TRUE(m.arguments);
  EXPECT_FALSE(m.minecraft_arguments);
  // Four words from the converted text, then the child's two. `--version` and `1` stay one word
  // because only a tab stands between them.
  std::vector<Argument> game{std::string("--username"), std::string("${auth_player_name}"),
                             std::string("--version\t1"), std::string("${version_name}"), std::string("--tweakClass"),
                             std::string("x")};
  EXPECT_EQ(m.arguments->game, game);
  auto legacy = legacy_jvm_args();
  // The built-in JVM list comes first and the child's `-Dchild` is the one extra entry at the end.
  ASSERT_EQ(m.arguments->jvm.size(), legacy.size() + 1);
  EXPECT_TRUE(std::equal(legacy.begin(), legacy.end(), m.arguments->jvm.begin()));
  // The conversion fills only the game and JVM lists, so this value can come from the child alone.
  EXPECT_EQ(m.arguments->default_user_jvm, child.arguments->default_user_jvm);
}

TEST(MergeVersionJson, LegacyOnBothSidesKeepsText) {
  auto old = doc(R"({"id":"1.5.2","minecraftArguments":"${auth_player_name} ${auth_session}","libraries":[]})");
  // With no lists on either side nothing is converted, and the text passes through unchanged.
  auto m = merge_version_json(doc(R"({"id":"child","libraries":[]})"), old);
  EXPECT_FALSE(m.arguments);
  EXPECT_EQ(m.minecraft_arguments, "${auth_player_name} ${auth_session}");
  // The child's text stands alone: the result is "own", with nothing of the parent's text joined
  // to it.
  m = merge_version_json(doc(R"({"id":"child","minecraftArguments":"own","libraries":[]})"), old);
  EXPECT_EQ(m.minecraft_arguments, "own");
  // Parent arguments pass through a child without any.
  auto modern = doc(R"({"id":"1.20","arguments":{"game":["a"],"jvm":[]},"libraries":[]})");
  // The child's text is dropped, because the result would otherwise hold both forms.
  m = merge_version_json(doc(R"({"id":"child","minecraftArguments":"ignored","libraries":[]})"), modern);
  EXPECT_EQ(m.arguments, modern.arguments);
  EXPECT_FALSE(m.minecraft_arguments);
}

// Covers the three sources of `jar` in order: the child's, the parent's, then the parent's id. The
// child's id "c" is never used for it.
TEST(MergeVersionJson, JarAndSingleFields) {
  struct Case {
    const char* child;
    const char* parent;
    const char* jar;
  } cases[] = {
      {R"({"id":"c","jar":"cj","libraries":[]})", R"({"id":"p","jar":"pj","libraries":[]})", "cj"},
      {R"({"id":"c","libraries":[]})", R"({"id":"p","jar":"pj","libraries":[]})", "pj"},
      {R"({"id":"c","libraries":[]})", R"({"id":"p","libraries":[]})", "p"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_version_json(doc(c.child), doc(c.parent)).jar, c.jar) << c.child;

  // Records are taken whole from one side, never combined.
  auto m = merge_version_json(doc(R"({"id":"c","javaVersion":{"majorVersion":21},"libraries":[]})"),
                              doc(R"({"id":"p","inheritsFrom":"root","javaVersion":{"component":"java-runtime-gamma","majorVersion":17},"complianceLevel":1,"libraries":[]})"));
  // The child gives only a major version. The parent's component must not fill the gap, or version
  // 21 would be paired with a component meant for 17.
  EXPECT_EQ(m.java_version, (JavaVersionRef{std::nullopt, 21}));
  EXPECT_EQ(m.compliance_level, 1u);
  // The parent's own `inheritsFrom` is carried over, so a chain of documents can be merged one
  // step at a time.
  EXPECT_EQ(m.inherits_from, "root");
}

TEST(MergeVersionJson, AnEmptyLoggingObjectKeepsTheParentsConfiguration) {
  // The game's 1.12.2 document (its logging as Mojang publishes it) and the
  // loaders over it: Forge's 1.12.2 installer version gives `"logging":{}`,
  // a Fabric profile none, a child of its own a whole entry.
  auto game = doc(R"({"id":"1.12.2","type":"release","mainClass":"net.minecraft.client.main.Main",
    "minecraftArguments":"--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory}",
    "libraries":[],"logging":{"client":{"argument":"-Dlog4j.configurationFile=${path}",
    "file":{"id":"client-1.12.xml","sha1":"bd65e7d2e3c237be76cfbef4c2405033d7f91521","size":888,
    "url":"https://launcher.mojang.com/v1/objects/bd65e7d2e3c237be76cfbef4c2405033d7f91521/client-1.12.xml"},
    "type":"log4j2-xml"}}})");
  // Checks the starting point: if the game's logging were not parsed, the cases below would fail
  // for a reason unrelated to the merge.
  ASSERT_TRUE(game.logging && game.logging->client);
  // Both heads leave the document's closing brace off, so that each case can add a `logging` entry
  // or just close it.
  const std::string forge_head = R"({"id":"1.12.2-forge-14.23.5.2860","inheritsFrom":"1.12.2","type":"release",
    "mainClass":"net.minecraft.launchwrapper.Launch",
    "minecraftArguments":"--username ${auth_player_name} --version ${version_name} --tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker",
    "libraries":[{"name":"net.minecraftforge:forge:1.12.2-14.23.5.2860"}])";
  const std::string fabric_head = R"({"id":"fabric-loader-0.15.0-1.12.2","inheritsFrom":"1.12.2",
    "mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient","arguments":{"game":[],"jvm":[]},
    "libraries":[{"name":"net.fabricmc:fabric-loader:0.15.0"}])";
  // Starts with a comma and closes only its own braces; the case adds the document's last one.
  const std::string own = R"(,"logging":{"client":{"argument":"-Dlog4j.configurationFile=${path}",
    "file":{"id":"own.xml","sha1":"aa","size":1,"url":"https://example.invalid/own.xml"},"type":"log4j2-xml"}})";
  struct Case {
    std::string name;
    std::string child;
    std::string want_file;
  };
  // For each loader: an empty object and no entry both end with the game's file, and a whole entry
  // replaces it.
  const Case cases[] = {
      {"Forge with an empty logging object", forge_head + R"(,"logging":{}})", "client-1.12.xml"},
      {"Forge with its own logging", forge_head + own + "}", "own.xml"},
      {"Forge without logging", forge_head + "}", "client-1.12.xml"},
      {"Fabric with an empty logging object", fabric_head + R"(,"logging":{}})", "client-1.12.xml"},
      {"Fabric with its own logging", fabric_head + own + "}", "own.xml"},
      {"Fabric without logging", fabric_head + "}", "client-1.12.xml"},
  };
  for (const auto& c : cases) {
    auto m = merge_version_json(doc(c.child), game);
    // Fatal, because the next two lines read through both optionals.
    ASSERT_TRUE(m.logging && m.logging->client) << c.name;
    EXPECT_EQ(m.logging->client->file.id, c.want_file) << c.name;
    // Both sides use the same argument text, so the file id above is what tells them apart.
    EXPECT_EQ(m.logging->client->argument, "-Dlog4j.configurationFile=${path}") << c.name;
  }
  // Neither side gives one: none.
  auto bare = merge_version_json(doc(R"({"id":"c","logging":{},"libraries":[]})"), doc(R"({"id":"p","libraries":[]})"));
  // Holds for no `logging` at all as well as for one without a client entry.
  EXPECT_FALSE(bare.logging && bare.logging->client);
}

// The test makes no instance folder beforehand, so the write has to create the path itself.
// Comparing the exact text shows that absent fields are left out and no spacing is added.
TEST(InstanceVersionJson, WrittenCompactAndReadBack) {
  testing::TempDir dir;
  core::Paths paths{dir.path()};
  auto v = doc(R"({"id":"x","libraries":[]})");
  ASSERT_TRUE(write_instance_version_json(paths, "inst", v));
  auto file = dir.path() / "instances/inst/.varu/version.json";
  EXPECT_EQ(testing::TempDir::read(file), R"({"id":"x","libraries":[]})");
  EXPECT_EQ(doc(testing::TempDir::read(file)), v);
}

// Leading, trailing and repeated spaces give no empty words, so a blank text gives an empty list.
// Tabs and line breaks stay inside their word: " a\tb c " gives two words, not three.
TEST(LegacyArgs, SplitAtSpacesOnly) {
  struct Case {
    const char* in;
    std::vector<std::string> out;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a  b", {"a", "b"}},
      {" a\tb c ", {"a\tb", "c"}},
      {"a\nb", {"a\nb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_legacy_arguments(c.in), c.out) << c.in;
}

TEST(LegacyArgs, DefaultJvmList) {
  auto list = legacy_jvm_args();
  // Three entries with rules and five plain words. The Windows 10 entry carries two values but
  // counts once.
  ASSERT_EQ(list.size(), 8u);
  Arguments args;
  args.jvm = list;
  std::string text;
  ASSERT_TRUE(write_arguments(text, args));
  // Compared as text, so the order of the entries and the form of each rule are fixed too: one
  // value is written as a string, two as a list.
  EXPECT_EQ(text,
            R"({"game":[],"jvm":[{"rules":[{"action":"allow","os":{"name":"windows"}}],"value":"-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"},)"
            R"({"rules":[{"action":"allow","os":{"name":"windows","version":"^10\\."}}],"value":["-Dos.name=Windows 10","-Dos.version=10.0"]},)"
            R"({"rules":[{"action":"allow","os":{"arch":"x86"}}],"value":"-Xss1M"},)"
            R"("-Djava.library.path=${natives_directory}","-Dminecraft.launcher.brand=${launcher_name}",)"
            R"("-Dminecraft.launcher.version=${launcher_version}","-cp","${classpath}"]})");
}

}  // namespace
}  // namespace varu::game
