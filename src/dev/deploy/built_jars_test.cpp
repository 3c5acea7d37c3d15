/*
 * Lays out small jar trees in a temporary folder and checks what the walk, the glob searches, the
 * grouping and the pairing make of them. The search tests go from files on disk to relative paths;
 * the pairing test builds its records by hand, so that times and sizes are exact, groups them into
 * an index and asks that index which build replaces each server jar. Lists are compared whole, so
 * a wrong order or an extra entry fails as surely as a missing one. Each test has its own folder
 * and depends on no other.
 */
#include "dev/deploy/built_jars.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dev/deploy/deploy_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using deploy_testing::fabric_jar;
using deploy_testing::plugin_jar;
using deploy_testing::set_mtime;
using varu::testing::TempDir;

// Walks from the root itself, so relative paths start there, and keeps the order of the visits:
// the comparisons below check the order too.
std::vector<std::string> visited(const fs::path& root, std::size_t depth, bool follow) {
  std::vector<std::string> out;
  walk_files(root, root, depth, follow, [&](const fs::path&, const std::string& rel) { out.push_back(rel); });
  return out;
}

TEST(BuiltJars, TheWalkSkipsToolFoldersAndStopsAtItsDepth) {
  TempDir t;
  t.write("a/b/c/d/e/five.jar", "");
  // Lies six folders down, one more than depth 6 reaches; five.jar, five folders down, is the last
  // one seen.
  t.write("a/b/c/d/e/f/six.jar", "");
  t.write(".git/x.jar", "");
  t.write("deep/.gradle/x.jar", "");
  t.write("deep/node_modules/x.jar", "");
  // Differs from the skipped name only in case and has to be visited. It needs a file system that
  // tells .git from .Git.
  t.write(".Git/kept.jar", "");
  t.write("z.jar", "zz");
  fs::create_symlink(t / "z.jar", t / "link.jar");
  fs::create_directories(t / "elsewhere");
  t.write("elsewhere/inside.jar", "");
  // Leads to a folder whose jar is also reachable directly: entering the link would list
  // inside.jar a second time, under folder-link/.
  fs::create_directory_symlink(t / "elsewhere", t / "folder-link");

  EXPECT_EQ(visited(t.path(), 6, true), (std::vector<std::string>{".Git/kept.jar", "a/b/c/d/e/five.jar",
                                                                   "elsewhere/inside.jar", "link.jar", "z.jar"}));
  EXPECT_EQ(visited(t.path(), 6, false),
            (std::vector<std::string>{".Git/kept.jar", "a/b/c/d/e/five.jar", "elsewhere/inside.jar", "z.jar"}));
  EXPECT_TRUE(visited(t.path(), 0, true).empty());
  // A start folder that doesn't exist gives an empty walk, not an exception.
  EXPECT_TRUE(visited(t / "missing", 6, true).empty());
}

TEST(BuiltJars, AProjectsBuiltJarsFollowItsGlobs) {
  TempDir t;
  plugin_jar(t / "build/libs/chat-1.0.jar", "Chat", {"Core"});
  plugin_jar(t / "build/libs/chat-1.0-sources.jar", "Chat");
  fabric_jar(t / "client/build/libs/chat-client-1.0.jar", "chatclient");
  t.write("build/libs/notes.txt", "");
  // A jar by its ending, but outside build/libs, so the artifact glob alone keeps it out.
  t.write("build/other/x.jar", "");
  // The link has a name of its own and counts as a jar of its own, while its time comes from
  // chat-1.0.jar.
  fs::create_symlink(t / "build/libs/chat-1.0.jar", t / "build/libs/alias.jar");
  set_mtime(t / "build/libs/chat-1.0.jar", 1'700'000'000);

  const std::vector<std::string> artifacts{"./**/build/libs/*.jar"};
  const std::vector<std::string> ignore{"*-sources.jar"};
  const auto jars = find_built_jars(t.path(), artifacts, ignore);
  // Three remain: the sources jar falls to the ignore glob, notes.txt to its ending and
  // build/other/x.jar to the artifact glob.
  ASSERT_EQ(jars.size(), 3u);
  EXPECT_EQ(jars[0].relative_path, "build/libs/alias.jar");
  EXPECT_EQ(jars[0].modified, 1'700'000'000);  // the jar the link leads to
  EXPECT_EQ(jars[1].relative_path, "build/libs/chat-1.0.jar");
  EXPECT_EQ(jars[1].links.name, "Chat");
  EXPECT_EQ(jars[1].links.dependencies, std::vector<std::string>{"Core"});
  EXPECT_EQ(jars[1].size, fs::file_size(t / "build/libs/chat-1.0.jar"));
  EXPECT_EQ(jars[2].relative_path, "client/build/libs/chat-client-1.0.jar");
  EXPECT_EQ(jars[2].links.fabric_id, "chatclient");

  // "*" stays inside one folder; a glob that doesn't compile is passed over.
  const std::vector<std::string> flat{"build/*.jar", "[oops"};
  EXPECT_TRUE(find_built_jars(t.path(), flat, ignore).empty());
}

TEST(BuiltJars, PathGlobsAreWalkedBelowTheirBase) {
  TempDir t;
  // The workspace is a subfolder, so that "../shared" has somewhere to lead within the temporary
  // folder.
  const fs::path root = t / "ws";
  t.write("ws/plugins/a.jar", "");
  t.write("ws/plugins/sub/b.jar", "");
  fs::create_symlink(root / "plugins/a.jar", root / "plugins/link.jar");
  t.write("shared/s.jar", "");
  struct Case {
    std::vector<std::string> globs;
    std::vector<fs::path> want;
  };
  const std::vector<Case> cases = {
      {{"./plugins/*.jar"}, {root / "plugins/a.jar"}},
      {{"plugins/**/*.jar"}, {root / "plugins/a.jar", root / "plugins/sub/b.jar"}},
      {{"plugins/*.jar", "plugins/a.jar"}, {root / "plugins/a.jar"}},
      {{"missing/*.jar"}, {}},
      {{"../shared/*.jar"}, {t / "shared/s.jar"}},
      {{(t / "shared").string() + "/*.jar"}, {t / "shared/s.jar"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_jar_globs(root, c.globs), c.want) << c.globs.front();
  }
}

TEST(BuiltJars, TheNewestBuildAndTheJarsItReplaces) {
  TempDir t;
  // Sets the file's time after writing it, since writing would reset it, and puts the same time in
  // the record. `pad` makes the jar larger without changing the plugin it declares.
  const auto built = [&](const std::string& rel, std::int64_t time, std::size_t pad) {
    const fs::path p = plugin_jar(t / rel, "MyPlugin", {}, pad);
    set_mtime(p, time);
    return BuiltJar{.path = p, .relative_path = rel, .links = read_jar_links(p), .modified = time,
                    .size = fs::file_size(p)};
  };
  // Times are 1030, 1000 and 1120. The large jar is 30 s older than the first, inside the 60 s
  // window, so size decides; the last is 120 s past the large one, so time does.
  const BuiltJar small_new = built("b/my-1.1.jar", 1000 + 30, 0);
  const BuiltJar large_old = built("b/my-1.0.jar", 1000, 5000);
  const BuiltJar later = built("b/my-1.2.jar", 1000 + 120, 0);
  // Within 60 s the larger wins, whatever its time; past 60 s the later.
  EXPECT_EQ(newest_build(std::vector{small_new, large_old}).path, large_old.path);
  EXPECT_EQ(newest_build(std::vector{large_old, later}).path, later.path);
  // newest_build returns a reference into the list it was given. The temporary vector lives until
  // the comparison ends; a reference kept longer would dangle.
  EXPECT_EQ(newest_build(std::vector{large_old, large_old}).path, large_old.path);

  // Names pair without regard to case: MyPlugin and myplugin are one group.
  const BuiltJar lower{.path = plugin_jar(t / "c/lower.jar", "myplugin"), .relative_path = "c/lower.jar",
                       .links = {.name = "myplugin"}};
  // No file exists at this path: grouping goes by the record's links and relative path. Without
  // the skip glob it would form a second group, "other".
  const BuiltJar skipped{.path = t / "c/x-plain.jar", .relative_path = "c/x-plain.jar", .links = {.name = "Other"}};
  const std::vector<std::string> skip{"**/*-plain.jar"};
  // `lower` keeps time 0, so it can't win as newest. `large_old` comes first and so gives the
  // group its spelling, MyPlugin.
  const BuiltJarIndex index = group_plugin_jars(std::vector{large_old, later, lower, skipped}, skip);
  ASSERT_EQ(index.jars.size(), 1u);
  EXPECT_EQ(index.jars.at("myplugin").size(), 3u);
  EXPECT_EQ(index.names.at("myplugin"), "MyPlugin");

  const fs::path server = t / "server/plugins";
  fs::create_directories(server);
  fs::copy_file(later.path, server / "my-1.2.jar");
  // No build is called my-0.9.jar, so it gets the newest one and a destination under that build's
  // name.
  plugin_jar(server / "my-0.9.jar", "MYPLUGIN");
  plugin_jar(server / "stranger.jar", "Stranger");
  t.write("server/plugins/broken.jar", "not a zip");
  plugin_jar(server / "my-1.0.jar", "myplugin", {}, 10);  // same name as a build, other bytes
  const std::vector<fs::path> candidates{server / "my-1.2.jar", server / "my-0.9.jar", server / "stranger.jar",
                                         server / "broken.jar", server / "my-1.0.jar"};
  // Five candidates give three placements: stranger.jar declares a plugin nobody built, and
  // broken.jar has no name to read.
  const auto placements = match_workspace_jars(candidates, index);
  ASSERT_EQ(placements.size(), 3u);
  EXPECT_EQ(placements[0], (JarPlacement{.existing = server / "my-1.2.jar", .built = later.path,
                                         .destination = server / "my-1.2.jar", .plugin = "MyPlugin",
                                         .identical = true}));
  EXPECT_EQ(placements[1].built, later.path);
  EXPECT_EQ(placements[1].destination, server / "my-1.2.jar");
  // The destination already holds the build's bytes, but it isn't the existing jar, so the
  // placement doesn't count as identical.
  EXPECT_FALSE(placements[1].identical);
  // A build of the jar's own file name is taken over newer ones.
  EXPECT_EQ(placements[2].built, large_old.path);
  EXPECT_EQ(placements[2].destination, server / "my-1.0.jar");
  EXPECT_FALSE(placements[2].identical);
}

TEST(BuiltJars, BaseNamesAndCopiesOfAMod) {
  struct Case {
    std::string_view name, base;
  };
  // Only a "-" before a digit cuts: mymod-extra-2.0+1.21.jar passes its first hyphen and is cut at
  // the second. In the last case the cut at "-1" takes ".jar.disabled" away with it.
  const Case cases[] = {{"mymod-1.2.jar", "mymod"}, {"mymod-extra.jar", "mymod-extra"},
                        {"mymod-extra-2.0+1.21.jar", "mymod-extra"}, {"mymod.jar", "mymod"},
                        {"-1.0.jar", ""}, {"mymod-1.2.jar.disabled", "mymod"}};
  for (const auto& c : cases) EXPECT_EQ(jar_base_name(c.name), c.base) << c.name;

  TempDir t;
  // Name and id disagree in this jar and the next, each the other way round, which shows which of
  // the two decides.
  const fs::path right_name_other_id = fabric_jar(t / "mymod-1.0.jar", "othermod");
  const fs::path other_name_right_id = fabric_jar(t / "renamed.jar", "mymod");
  const fs::path plain = plugin_jar(t / "mymod-0.9.jar", "Mymod");
  // Ends in ".jar" with nothing before it; the empty stem rules it out before any name is
  // compared.
  t.write(".jar", "");
  t.write("mymod-1.2.txt", "");
  const ModWanted with_id{.base_name = "mymod", .mod_id = "mymod"};
  const ModWanted without_id{.base_name = "mymod"};
  EXPECT_FALSE(mod_jar_matches(right_name_other_id, with_id));
  EXPECT_TRUE(mod_jar_matches(other_name_right_id, with_id));
  EXPECT_TRUE(mod_jar_matches(plain, with_id));  // no id in the jar: its name decides
  // The jar refused above is taken here: with no wanted id, the jar's own id isn't held against
  // it.
  EXPECT_TRUE(mod_jar_matches(right_name_other_id, without_id));
  EXPECT_FALSE(mod_jar_matches(t / ".jar", without_id));
  EXPECT_FALSE(mod_jar_matches(t / "mymod-1.2.txt", without_id));
}

}  // namespace
}  // namespace varu::dev
