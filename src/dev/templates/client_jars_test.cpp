/*
 * Runs the name rules over tables and the folder operations over real files in a temporary
 * directory. File contents such as "old", "new" and "must stay" tell a replaced file from one left
 * alone. Steps inside a folder test build on what the earlier ones left there, so their order
 * matters.
 */
#include "dev/templates/client_jars.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

// Sorted, since directory_iterator gives entries in no fixed order and the tests compare whole
// lists. Subfolders are listed too, but not entered.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ClientJars, NameTests) {
  // The two flags part where the prefix decides: the server jar and the capitalised
  // "Steward-client.jar" are mods, yet not the client mod, as the prefix test is case-sensitive.
  const struct {
    const char* name;
    bool mod;
    bool steward;
  } cases[] = {
      {"mod-1.0+1.21.4.jar", true, false},
      {"mod-1.0+1.21.4-sources.jar", false, false},
      {"tools-devkit+1.21.4.jar", false, false},
      {"mod+1.21.4-javadoc.jar", false, false},
      {"mod.zip", false, false},
      {"steward-client-2.0+1.21.4.jar", true, true},
      {"steward-server-1.0.jar", true, false},
      {"steward-client-2.0+1.21.4-sources.jar", false, false},
      {"Steward-client.jar", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_mod_jar_name(c.name), c.mod) << c.name;
    EXPECT_EQ(is_steward_client_jar_name(c.name), c.steward) << c.name;
  }
}

TEST(ClientJars, TheStewardJarReplacesOlderOnesOnly) {
  testing::TempDir dir;
  const auto jar = dir.write("cache/steward-client-2.0+1.21.4.jar", "new");
  // Of these four just the 1.9 jar may go. The others fail the client name test, the sources jar
  // because of its marker.
  for (const char* name : {"steward-client-1.9+1.21.4.jar", "steward-server-1.0.jar",
                           "steward-client-2.0+1.21.4-sources.jar", "sodium.jar"}) {
    dir.write(std::string("mods/") + name, "old");
  }
  ASSERT_TRUE(place_steward_client_jar(jar, dir / "mods").has_value());
  EXPECT_EQ(names_in(dir / "mods"), (std::vector<std::string>{"sodium.jar", "steward-client-2.0+1.21.4-sources.jar",
                                                              "steward-client-2.0+1.21.4.jar",
                                                              "steward-server-1.0.jar"}));
  EXPECT_EQ(testing::TempDir::read(dir / "mods/steward-client-2.0+1.21.4.jar"), "new");
  // Again with the same jar: it stays, copied over itself.
  ASSERT_TRUE(place_steward_client_jar(jar, dir / "mods").has_value());
  // Four again: the three bystanders and one Steward client jar, with no leftover temporary file.
  EXPECT_EQ(names_in(dir / "mods").size(), 4u);
  // A missing folder is made. A missing jar is its own error after the other
  // Steward jars went (nothing is rolled back), and no temporary file is left.
  ASSERT_TRUE(place_steward_client_jar(jar, dir / "fresh/mods").has_value());
  // This source doesn't exist, while fresh/mods holds the 2.0 jar under another name. That jar is
  // deleted before the source is opened, which is why the folder ends up empty.
  auto missing = place_steward_client_jar(dir / "cache/steward-client-3.0.jar", dir / "fresh/mods");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().get<core::IoError>()->path, dir / "cache/steward-client-3.0.jar");
  EXPECT_TRUE(names_in(dir / "fresh/mods").empty());
}

TEST(ClientJars, SyncDeletesNamedFilesInTheFolderOnlyAndCopiesTheJars) {
  testing::TempDir dir;
  const auto mine = dir.write("w/build/libs/mine+1.21.4.jar", "mine");
  dir.write("mods/old.jar", "old");
  dir.write("mods/keep.jar", "keep");
  dir.write("outside.jar", "must stay");
  dir.write("mods/sub/b.jar", "must stay");
  // "../outside.jar" and "sub/b.jar" name files that exist, so their survival shows the name check
  // at work; "never-there.jar" shows that a missing file doesn't fail the call.
  ASSERT_TRUE(sync_mods_folder({mine}, {"old.jar", "never-there.jar", "../outside.jar", "sub/b.jar", "", ".", ".."},
                               dir / "mods")
                  .has_value());
  EXPECT_EQ(names_in(dir / "mods"), (std::vector<std::string>{"keep.jar", "mine+1.21.4.jar", "sub"}));
  EXPECT_EQ(testing::TempDir::read(dir / "outside.jar"), "must stay");
  EXPECT_EQ(testing::TempDir::read(dir / "mods/sub/b.jar"), "must stay");
  EXPECT_EQ(testing::TempDir::read(dir / "mods/mine+1.21.4.jar"), "mine");

  // A FIFO in place of a jar is refused at once instead of blocking the copy.
  ASSERT_EQ(::mkfifo((dir / "w/fifo.jar").c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so an ordinary
  // blocking open would hang the test.
  EXPECT_FALSE(sync_mods_folder({dir / "w/fifo.jar"}, {}, dir / "mods").has_value());
  EXPECT_FALSE(fs::exists(dir / "mods/fifo.jar"));
}

TEST(ClientJars, PlainFileNames) {
  for (const char* bad : {"", ".", "..", "a/b.jar", "../x", "/abs.jar"}) EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  for (const char* good : {"a.jar", "..a.jar", "mod name.jar", ".hidden"}) EXPECT_TRUE(is_plain_file_name(good)) << good;
  // The length is given because a view built from the bare literal would end at the NUL and test
  // just "a", which is a good name.
  EXPECT_FALSE(is_plain_file_name(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace varu::dev
