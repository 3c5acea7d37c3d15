/*
 * Covers the three forms of a data value, their resolution against a made-up install, and the
 * choice of client processors. Nothing touches the disk: paths are only joined and compared as
 * text.
 */
#include "game/forge/data_values.h"

#include <gtest/gtest.h>

namespace varu::game::forge {
namespace {

TEST(ParseDataValue, FormsAndRefusals) {
  auto maven = parse_data_value("[net.minecraft:client:1.20.1:mappings@txt]");
  ASSERT_TRUE(maven);
  EXPECT_EQ(maven_artifact_path(std::get<DataMaven>(*maven).coord),
            "net/minecraft/client/1.20.1/client-1.20.1-mappings.txt");
  EXPECT_EQ(std::get<DataLiteral>(*parse_data_value("'abc'")).text, "abc");
  EXPECT_EQ(std::get<DataLiteral>(*parse_data_value("''")).text, "");
  EXPECT_EQ(std::get<DataInstallerFile>(*parse_data_value("/data/client.lzma")).path, "data/client.lzma");
  // A single quote mark is too short to be a literal, so it reads as an entry name.
  EXPECT_EQ(std::get<DataInstallerFile>(*parse_data_value("'")).path, "'");
  // The inputs fail for different reasons. "[a:b:c" has no closing bracket, so it is treated as a
  // path and refused for its colon; "..\x" shows that a backslash separates pieces too; "/" and
  // "//" have nothing left once their slashes are gone.
  for (const char* bad : {"[bad]", "/", "a/../b", "a//b", "C:/x", "", "..\\x", "[a:b:c", "//"}) {
    auto r = parse_data_value(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().get<core::InvalidDataError>()->reason, std::string("bad data value \"") + bad + "\"");
  }
}

TEST(InstallerDataValues, ResolvesClientValuesAndSetsFixedKeys) {
  InstallProfile profile;
  profile.minecraft = "1.20.1";
  // MAPPINGS and BINPATCH have server values that must not show up in the result. SERVER has no
  // client value, so its key is missing altogether, and SIDE tries to replace a fixed key.
  profile.data = {{"MAPPINGS", {"[net.minecraft:client:1.20.1:mappings@txt]", "[x:y:1]"}},
                  {"BINPATCH", {"/data/client.lzma", "/data/server.lzma"}},
                  {"LIT", {"'v'", std::nullopt}},
                  {"SERVER", {std::nullopt, "'s'"}},
                  {"SIDE", {"'server'", std::nullopt}}};
  // The values follow the member order of InstallerFacts: client jar, version, store, installer,
  // libraries, work directory. Four neighbours are paths, so a swap would still compile.
  const InstallerFacts facts{"/d/store/versions/1.20.1/1.20.1.jar", "1.20.1", "/d/store",
                             "/d/installer.jar",                   "/d/store/libraries", "/d/cache/forge/x-1"};
  auto r = installer_data_values(profile, facts);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->values, (std::map<std::string, std::string>{{"BINPATCH", "/d/cache/forge/x-1/data/client.lzma"},
                                {"INSTALLER", "/d/installer.jar"},
                                {"LIBRARY_DIR", "/d/store/libraries"},
                                {"LIT", "v"},
                                {"MAPPINGS", "/d/store/libraries/net/minecraft/client/1.20.1/client-1.20.1-mappings.txt"},
                                {"MINECRAFT_JAR", "/d/store/versions/1.20.1/1.20.1.jar"},
                                {"MINECRAFT_VERSION", "1.20.1"},
                                {"ROOT", "/d/store"},
                                {"SIDE", "client"}}));
  // Only BINPATCH names an installer entry, so it alone needs extracting; coordinates and literals
  // add nothing to this list.
  ASSERT_EQ(r->extract.size(), 1u);
  EXPECT_EQ(r->extract[0].first, "data/client.lzma");
  EXPECT_EQ(r->extract[0].second, "/d/cache/forge/x-1/data/client.lzma");
  EXPECT_EQ(installer_entries(profile),
            (std::vector<std::string>{"net/minecraft/client/1.20.1/client-1.20.1-mappings.txt"}));

  // One bad value among good ones is enough to fail the whole resolution.
  profile.data["BAD"] = {"a/../../b", std::nullopt};
  EXPECT_EQ(installer_data_values(profile, facts).error().get<core::InvalidDataError>()->reason,
            "bad data value \"a/../../b\"");
}

TEST(SelectClientProcessors, KeepsClientAndUnsidedSteps) {
  InstallProfile profile;
  // Only the jar is set here, so sides starts out absent for all five. The first keeps it that
  // way, while the fourth gets an empty list, which must not be taken as absent.
  profile.processors = {{"a:none:1"}, {"a:client:1"}, {"a:server:1"}, {"a:empty:1"}, {"a:both:1"}};
  profile.processors[1].sides = std::vector<std::string>{"client"};
  profile.processors[2].sides = std::vector<std::string>{"server"};
  profile.processors[3].sides = std::vector<std::string>{};
  profile.processors[4].sides = std::vector<std::string>{"server", "client"};
  std::vector<std::string> jars;
  for (const auto& p : select_client_processors(profile)) jars.push_back(p.jar);
  EXPECT_EQ(jars, (std::vector<std::string>{"a:none:1", "a:client:1", "a:both:1"}));
  EXPECT_TRUE(select_client_processors(std::nullopt).empty());
}

}  // namespace
}  // namespace varu::game::forge
