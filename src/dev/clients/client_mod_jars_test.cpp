/*
 * Checks how the jar of a client mod is found for one Minecraft version. The tests go from the
 * small parts to the whole: the version in a jar's name, the order of versions, the folder search,
 * the pick among candidates, then one entry and a whole workspace. Those that need files write
 * short texts into a TempDir, since names, places and write times decide here and not the content
 * of a jar.
 */
#include "dev/clients/client_mod_jars.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/command_error.h"
#include "dev/templates/client_jars.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// Counts from a fixed moment, so the order of two files depends on the offsets given and not on
// how fast the test wrote them.
void set_time(const fs::path& file, int seconds) {
  fs::last_write_time(file, fs::file_time_type(std::chrono::seconds(1'700'000'000 + seconds)));
}

// Drops the changing temp folder from the paths and keeps their order, so a comparison checks the
// order of the search too. The work is on the path text alone, without a look at the disk.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.lexically_relative(root).string());
  return out;
}

TEST(ClientModJars, TheVersionAJarNameCarries) {
  EXPECT_EQ(jar_minecraft_suffix("steward-client-2.0+1.21.4.jar"), "1.21.4");
  // The text after the last plus counts: "a+b+1.20.jar" gives "1.20", not "b+1.20".
  EXPECT_EQ(jar_minecraft_suffix("a+b+1.20.jar"), "1.20");
  // A plus with nothing behind it counts as no version, just like a name without a plus.
  EXPECT_EQ(jar_minecraft_suffix("mymod+.jar"), std::nullopt);
  EXPECT_EQ(jar_minecraft_suffix("mymod.jar"), std::nullopt);
  EXPECT_EQ(jar_minecraft_suffix("mymod+1.21.zip"), std::nullopt);
  EXPECT_EQ(jar_minecraft_version("/x/mod+1.21.4.jar"), "1.21.4");
  // The byte 0xff can't occur in UTF-8. Such a name gives no version even though its ending reads
  // well.
  EXPECT_EQ(jar_minecraft_version("/x/mod\xff+1.21.4.jar"), std::nullopt);
}

TEST(ClientModJars, VersionsComparedAsNumbers) {
  // As text "1.21.10" would sort before "1.21.9"; as numbers 10 is above 9.
  EXPECT_TRUE(compare_versions("1.21.10", "1.21.9") > 0);
  EXPECT_TRUE(compare_versions("1.21", "1.21.1") < 0);
  // The pre-release tail adds nothing, so this ties with 1.21.0 instead of sorting below it.
  EXPECT_TRUE(compare_versions("1.21-pre1", "1.21.0") == 0);
  EXPECT_TRUE(compare_versions("+1.2", "1.2") == 0);
  // A part that isn't a number counts as 0, which makes "x.1" equal to "0.1".
  EXPECT_TRUE(compare_versions("x.1", "0.1") == 0);
  EXPECT_TRUE(compare_versions("99999999999999999999.1", "0.1") == 0);  // overflow counts 0
}

TEST(ClientModJars, TheSearchOfAProjectFolder) {
  TempDir dir;
  for (const char* rel :
       {"mod+1.21.4.jar", "build/libs/mod-1.0+1.21.4.jar", "build/libs/mod-1.0+1.21.4-sources.jar",
        "build/libs/tools-devkit+1.21.4.jar", "build/libs/mod+1.21.4-dev.jar", "build/libs/notes.txt",
        "fabric/build/libs/mod-fabric+1.21.4.jar", "versions/1.21.1/build/libs/mod+1.21.1.jar",
        "versions/1.21.1/mod-loose+1.21.1.jar", "client/versions/1.20.1/build/libs/mod+1.20.1.jar",
        "deep/a/build/libs/mod-deep+1.21.4.jar"})
    dir.write(rel, "jar");
  // If the search went through the link, the fabric jar would be listed twice, the second time
  // under fabric-link.
  fs::create_directory_symlink(dir / "fabric", dir / "fabric-link");  // not followed
  // The list comes in path order, not in the order of writing. Left out are the sources, dev and
  // devkit jars, the text file, the loose jar directly in versions/1.21.1, and the build/libs
  // folder two levels down in deep/a.
  EXPECT_EQ(relative(find_jars(dir.path(), is_mod_jar_name), dir.path()),
            (std::vector<std::string>{"build/libs/mod-1.0+1.21.4.jar", "client/versions/1.20.1/build/libs/mod+1.20.1.jar",
                                      "fabric/build/libs/mod-fabric+1.21.4.jar", "mod+1.21.4.jar",
                                      "versions/1.21.1/build/libs/mod+1.21.1.jar"}));
  // A missing folder is an empty result, not a failure.
  EXPECT_TRUE(find_jars(dir / "missing", is_mod_jar_name).empty());
}

TEST(ClientModJars, ThePickByVersionThenTimeThenPath) {
  TempDir dir;
  const fs::path a = dir.write("a/mod-1.0+1.21.4.jar", "a");
  const fs::path b = dir.write("b/mod-1.0+1.21.4.jar", "b");
  const fs::path old = dir.write("c/mod-1.0+1.21.1.jar", "c");
  const fs::path plain = dir.write("d/mod.jar", "d");
  // The jars that should lose on version get the newest times (50 and 60), so a pick that looked
  // at time first would fail the checks below.
  set_time(a, 10);
  set_time(b, 5);
  set_time(old, 50);
  set_time(plain, 60);
  EXPECT_EQ(pick_jar({a, b, old, plain}, std::nullopt), a);  // the highest version, then the newest
  EXPECT_EQ(pick_jar({a, b}, std::string("1.21.4")), a);
  set_time(b, 10);
  EXPECT_EQ(pick_jar({a, b}, std::string("1.21.4")), b);  // equal times: the later in the list
  EXPECT_EQ(pick_jar({old, plain}, std::nullopt), old);    // a version above none
  EXPECT_EQ(pick_jar({plain}, std::nullopt), plain);
  // A wanted version that no candidate carries gives nothing; there is no falling back to the
  // nearest one.
  EXPECT_EQ(pick_jar({a, old}, std::string("1.20.1")), std::nullopt);
  EXPECT_EQ(pick_jar({a, b}, std::string("1.21")), std::nullopt);  // exactly the version
}

TEST(ClientModJars, OneEntrysJar) {
  TempDir dir;
  dir.write("proj/build/libs/mod-1.0+1.21.4.jar", "a");
  dir.write("proj/build/libs/mod-1.0+1.21.4-sources.jar", "b");
  dir.write("proj/build/libs/mod-1.0+1.21.1.jar", "c");
  // A jar named directly needs no version in its name: this one is taken for 1.21.4 below, and its
  // content isn't looked at.
  const fs::path plain = dir.write("mymod.jar", "not even a jar");
  const fs::path other = dir.write("mymod+1.20.1.jar", "x");
  using Resolved = std::variant<fs::path, std::string>;
  // The variant holds a path when a jar was found and otherwise the reason as text. The folder
  // also has a 1.21.1 jar and a sources jar, and neither may win.
  EXPECT_EQ(resolve_client_mod_jar(dir / "proj", "1.21.4"), Resolved(dir / "proj/build/libs/mod-1.0+1.21.4.jar"));
  EXPECT_EQ(resolve_client_mod_jar(dir / "proj", "1.20.1"),
            Resolved(std::string("no *+1.20.1.jar there nor in its build/libs folders")));
  EXPECT_EQ(resolve_client_mod_jar(plain, "1.21.4"), Resolved(plain));
  // A version in the name of a directly named jar is still held against the wanted one, so 1.20.1
  // is refused for 1.21.4.
  EXPECT_EQ(resolve_client_mod_jar(other, "1.21.4"), Resolved(std::string("the jar is for Minecraft 1.20.1")));
  EXPECT_EQ(resolve_client_mod_jar(dir / "gone.jar", "1.21.4"), Resolved(std::string("no such jar or folder")));
}

TEST(ClientModJars, AWorkspacesClientMods) {
  TempDir dir;
  dir.write("w/mods/a/build/libs/a+1.21.4.jar", "a");
  // Carries just 1.20.1, for the failing cases at the end of this test.
  dir.write("w/mods/b/build/libs/b+1.20.1.jar", "b");
  LoadedWorkspace workspace{.id = "demo", .name = "Demo", .folder = dir / "w"};
  workspace.manifest.clients = ClientsSpec{.mods = {{ClientModSpec::Kind::Modrinth, "sodium"},
                                                    {ClientModSpec::Kind::Path, "mods/a"},
                                                    {ClientModSpec::Kind::Modrinth, "lithium"}}};
  auto mods = resolve_workspace_client_mods(workspace, "1.21.4");
  ASSERT_TRUE(mods) << mods.error().to_string();
  // Of three entries one is a path, and it alone is resolved to a file. The two Modrinth entries
  // come out of client_mod_projects instead, in manifest order.
  ASSERT_EQ(mods->size(), 1u);
  EXPECT_EQ((*mods)[0].first, "mods/a");
  EXPECT_EQ((*mods)[0].second, dir / "w/mods/a/build/libs/a+1.21.4.jar");
  EXPECT_EQ(client_mod_projects(workspace.manifest), (std::vector<std::string>{"sodium", "lithium"}));

  // {mc} filled in; then an entry without a jar for the version.
  workspace.manifest.clients->mods = {{ClientModSpec::Kind::Path, "mods/{mc}"}};
  // For 1.21.4 the entry "mods/{mc}" becomes "mods/1.21.4", the folder written here.
  dir.write("w/mods/1.21.4/x+1.21.4.jar", "x");
  auto filled = resolve_workspace_client_mods(workspace, "1.21.4");
  ASSERT_TRUE(filled) << filled.error().to_string();
  EXPECT_EQ(filled->at(0).second, dir / "w/mods/1.21.4/x+1.21.4.jar");
  struct Case {
    const char* entry;
    const char* reason;
  };
  // Three ways to fail: a folder without a jar for the version, a jar for another version, and a
  // path that doesn't exist. They share one error code and differ in the reason within the
  // message.
  for (const Case& c : {Case{"mods/b", "no *+1.21.4.jar there nor in its build/libs folders"},
                        Case{"mods/b/build/libs/b+1.20.1.jar", "the jar is for Minecraft 1.20.1"},
                        Case{"mods/none", "no such jar or folder"}}) {
    workspace.manifest.clients->mods = {{ClientModSpec::Kind::Path, c.entry}};
    auto missing = resolve_workspace_client_mods(workspace, "1.21.4");
    ASSERT_FALSE(missing) << c.entry;
    EXPECT_EQ(missing.error().get<core::AreaError>()->said.code, "dev_client_mod_missing");
    EXPECT_EQ(core::error_user_message(missing.error()),
              fmt::format("The workspace demo's client mod {} has no jar for Minecraft 1.21.4 ({}): build it, or take "
                          "it out of clients.mods in its varu-dev.yml.",
                          c.entry, c.reason));
    // The detail is the full path of the entry below the workspace folder, while the message shows
    // the entry as the manifest has it.
    EXPECT_EQ(core::error_detail(missing.error()), (dir / "w" / c.entry).string());
  }
  // A manifest without a clients section resolves to empty lists and isn't an error.
  workspace.manifest.clients.reset();
  EXPECT_TRUE(resolve_workspace_client_mods(workspace, "1.21.4")->empty());
  EXPECT_TRUE(client_mod_projects(workspace.manifest).empty());
}

}  // namespace
}  // namespace varu::dev
