/*
 * Runs small library lists through the version document reader into the plan functions and
 * compares exact paths, URLs and order. A fixed Linux context keeps the results the same on every
 * machine. The candidate functions for local copies get folder lists made by hand; they only join
 * paths, so those folders need not exist.
 */
#include "game/meta/library_plan.h"

#include <gtest/gtest.h>

#include "game/meta/local_sources.h"
#include "game/meta/version_json_read.h"

namespace varu::game {
namespace {

constexpr std::string_view kBase = "https://libraries.test/";

// Wraps the array in a small document with an `id`. A read error is recorded as a test failure and
// gives an empty list, so the error is never used as a value.
std::vector<Library> libs(std::string_view array) {
  auto v = parse_version_json(std::string(R"({"id":"x","libraries":)") + std::string(array) + "}", "test");
  EXPECT_TRUE(v) << (v ? "" : v.error().to_string());
  return v ? v->libraries : std::vector<Library>{};
}

// The default architecture turns `${arch}` into 64; pass `x86` to get 32.
RuleContext host(std::string arch = "x86_64") {
  RuleContext c;
  c.os_name = "linux";
  c.os_arch = std::move(arch);
  c.os_version = "6.8.0";
  return c;
}

// The dots of the group become folders while artifact and version keep theirs: `a.b:c:1.0` gives
// `a/b/c/1.0/c-1.0.jar`.
TEST(LibraryPlan, CoordinateForm) {
  auto plan = plan_library_files(libs(R"([{"name":"a.b:c:1.0"}])"), host(), kBase);
  ASSERT_EQ(plan.items.size(), 1u);
  const LibraryItem& item = plan.items[0];
  EXPECT_EQ(item.path, "a/b/c/1.0/c-1.0.jar");
  EXPECT_EQ(item.url, "https://libraries.test/a/b/c/1.0/c-1.0.jar");
  // The library has no checksum of its own, so the side file is named.
  EXPECT_EQ(item.sha1_url, "https://libraries.test/a/b/c/1.0/c-1.0.jar.sha1");
  EXPECT_FALSE(item.sha1);
  EXPECT_EQ(plan.classpath, std::vector<std::string>{"a/b/c/1.0/c-1.0.jar"});

  // Own base with a trailing slash and a sha1 of its own: one '/', no side file.
  plan = plan_library_files(libs(R"([{"name":"a.b:c:1.0","url":"https://maven.test//","sha1":"abc","size":5}])"), host(), kBase);
  EXPECT_EQ(plan.items[0].url, "https://maven.test/a/b/c/1.0/c-1.0.jar");
  EXPECT_EQ(plan.items[0].sha1, "abc");
  EXPECT_FALSE(plan.items[0].sha1_url);
  EXPECT_EQ(plan.items[0].size, 5u);

  // An empty own url falls back to the libraries server.
  plan = plan_library_files(libs(R"([{"name":"a.b:c:1.0","url":""}])"), host(), kBase);
  EXPECT_EQ(plan.items[0].url, "https://libraries.test/a/b/c/1.0/c-1.0.jar");
}

// Five libraries give four items: the fourth has neither a path nor a name that parses, so
// `items[3]` is the fifth library.
TEST(LibraryPlan, ArtifactForm) {
  auto plan = plan_library_files(libs(R"([
    {"name":"g:a:1","url":"https://ignored.test/","downloads":{"artifact":{"path":"p/a.jar","sha1":"s","size":3}}},
    {"name":"g:b:1","downloads":{"artifact":{"path":"p/b.jar","url":""}}},
    {"name":"g:c:1","downloads":{"artifact":{"path":"","url":"https://x.test/c.jar","sha1":""}}},
    {"name":"not a coordinate","downloads":{"artifact":{"url":"https://x.test/d.jar"}}},
    {"name":"not a coordinate either","downloads":{"artifact":{"path":"p/e.jar"}}}])"),
                                 host(), kBase);
  ASSERT_EQ(plan.items.size(), 4u);
  // The library's own `url` plays no part once `downloads` is there; the artifact has no URL, so
  // the base serves it.
  EXPECT_EQ(plan.items[0].url, "https://libraries.test/p/a.jar");
  EXPECT_EQ(plan.items[0].sha1, "s");
  EXPECT_FALSE(plan.items[0].sha1_url);
  EXPECT_FALSE(plan.items[1].url);  // never downloaded
  // The empty path is replaced by the coordinate's path, though the declared URL ends in `c.jar`.
  EXPECT_EQ(plan.items[2].path, "g/c/1/c-1.jar");
  // An empty checksum counts as absent, and the artifact form names no side file in its place.
  EXPECT_FALSE(plan.items[2].sha1);
  EXPECT_EQ(plan.items[3].path, "p/e.jar");
}

// The cases in order: natives by coordinate, no entry for Linux, artifact and classifier both
// declared, a chosen classifier that is not declared, and a second library with the same natives
// path.
TEST(LibraryPlan, Natives) {
  auto plan = plan_library_files(libs(R"([
    {"name":"a.b:c:1.0","natives":{"linux":"natives-linux-${arch}"}},
    {"name":"a.b:d:1.0","natives":{"windows":"natives-windows","osx":"natives-osx"}},
    {"name":"a.b:e:1.0","natives":{"linux":"natives-linux"},"extract":{"exclude":["META-INF/"]},
     "downloads":{"artifact":{"path":"e.jar"},"classifiers":{"natives-linux":{"path":"e-natives.jar","sha1":"n"}}}},
    {"name":"a.b:f:1.0","natives":{"linux":"natives-linux"},"downloads":{"classifiers":{"natives-osx":{"path":"f.jar"}}}},
    {"name":"a.b:g:1.0","natives":{"linux":"natives-linux"},"downloads":{"classifiers":{"natives-linux":{"path":"e-natives.jar"}}}}])"),
                                 host(), kBase);
  // Only the third library has a main jar: the first two have `natives` without `downloads`, the
  // last two declare no artifact.
  EXPECT_EQ(plan.classpath, std::vector<std::string>{"e.jar"});
  ASSERT_EQ(plan.natives.size(), 3u);
  EXPECT_EQ(plan.natives[0], (NativesEntry{"a/b/c/1.0/c-1.0-natives-linux-64.jar", {}, std::nullopt}));
  EXPECT_EQ(plan.natives[1], (NativesEntry{"e-natives.jar", {"META-INF/"}, "n"}));
  EXPECT_EQ(plan.natives[2].path, "e-natives.jar");  // listed twice, fetched once
  std::vector<std::string> paths;
  for (const auto& item : plan.items) paths.push_back(item.path);
  // Within one library the natives archive goes before the main jar, hence `e-natives.jar` ahead
  // of `e.jar`.
  EXPECT_EQ(paths, (std::vector<std::string>{"a/b/c/1.0/c-1.0-natives-linux-64.jar", "e-natives.jar", "e.jar"}));

  auto x86 = plan_library_files(libs(R"([{"name":"a.b:c:1.0","natives":{"linux":"natives-linux-${arch}"}}])"), host("x86"), kBase);
  EXPECT_EQ(x86.natives[0].path, "a/b/c/1.0/c-1.0-natives-linux-32.jar");
}

// List order decides, not the version: `g:a:2` comes first, so `g:a:1` is dropped. The classifier
// gives the third library a key of its own.
TEST(LibraryPlan, RulesAndCoordinateDeduplication) {
  auto plan = plan_library_files(libs(R"([
    {"name":"g:a:2"},
    {"name":"g:a:1"},
    {"name":"g:a:1:natives-linux"},
    {"name":"g:off:1","rules":[{"action":"disallow","os":{"name":"linux"}}],"natives":{"linux":"n"}},
    {"name":"bad","downloads":{"artifact":{"path":"g/a/2/a-2.jar"}}}])"),
                                 host(), kBase);
  // The last library has no coordinate to compare; it is dropped because its path equals that of
  // `g:a:2`.
  EXPECT_EQ(plan.classpath, (std::vector<std::string>{"g/a/2/a-2.jar", "g/a/1/a-1-natives-linux.jar"}));
  EXPECT_EQ(plan.items.size(), 2u);
  // Rules are checked before natives, so the refused library adds no archive either.
  EXPECT_TRUE(plan.natives.empty());

  // Filling `seen` beforehand makes the walk skip the third library, and the fourth has no main
  // jar because it has `natives` without `downloads`.
  std::unordered_set<std::string> seen{"g/a/1/a-1-natives-linux.jar"};
  auto main_files = library_downloads_iter(
      libs(R"([{"name":"g:a:2"},{"name":"g:a:1"},{"name":"g:a:1:natives-linux"},{"name":"g:n:1","natives":{"linux":"x"}}])"),
      host(), seen, kBase);
  ASSERT_EQ(main_files.size(), 2u);  // no key check here, path only
  EXPECT_EQ(main_files[1].path, "g/a/1/a-1.jar");
  // The one path given at the start plus the two yielded.
  EXPECT_EQ(seen.size(), 3u);
}

// A declared path wins, an empty one falls back to the coordinate, and a name that does not parse
// leaves nothing.
TEST(LibraryRelativePath, Table) {
  auto l = libs(R"([{"name":"g:a:1","downloads":{"artifact":{"path":"own/path.jar"}}},
                    {"name":"g:a:1","downloads":{"artifact":{"path":""}}},
                    {"name":"bad"}])");
  EXPECT_EQ(library_relative_path(l[0]), "own/path.jar");
  EXPECT_EQ(library_relative_path(l[1]), "g/a/1/a-1.jar");
  EXPECT_EQ(library_relative_path(l[2]), std::nullopt);
}

TEST(LocalSources, Candidates) {
  EXPECT_FALSE(local_sources_disabled(nullptr));
  EXPECT_FALSE(local_sources_disabled(""));
  EXPECT_FALSE(local_sources_disabled("0"));
  EXPECT_TRUE(local_sources_disabled("1"));
  // Any text other than an empty one or "0" switches the sources off, even "no".
  EXPECT_TRUE(local_sources_disabled("no"));

  LocalSources none;
  EXPECT_TRUE(library_local_candidates(none, "g/a/1/a-1.jar", "g:a:1").empty());
  EXPECT_TRUE(game_jar_local_candidates(none, "1.20.1").empty());

  LocalSources s;
  s.libraries = {"/one"};
  s.mmc_libraries = {"/two", "/three"};
  s.versions = {"/versions"};
  using P = std::vector<std::filesystem::path>;
  // First the plain path in all three folders, then the form with the classifier moved into the
  // artifact name, in the two `mmc_libraries` folders only: 1 + 2 + 2 = 5.
  EXPECT_EQ(library_local_candidates(s, "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar", "org.lwjgl:lwjgl:3.3.3:natives-linux"),
            (P{"/one/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar", "/two/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
               "/three/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
               "/two/org/lwjgl/lwjgl-natives-linux/3.3.3/lwjgl-natives-linux-3.3.3.jar",
               "/three/org/lwjgl/lwjgl-natives-linux/3.3.3/lwjgl-natives-linux-3.3.3.jar"}));
  // The prefix `natives-` is matched with case and in full, so here and in the next check only the
  // 1 + 2 plain paths remain.
  EXPECT_EQ(library_local_candidates(s, "x.jar", "g:a:1:Natives-linux").size(), 3u);
  EXPECT_EQ(library_local_candidates(s, "x.jar", "g:a:1:native").size(), 3u);
  // `versions` folders hold a jar named after its folder; the `mmc_libraries` folders use a
  // Maven-like layout with a `-client` ending.
  EXPECT_EQ(game_jar_local_candidates(s, "1.20.1"),
            (P{"/versions/1.20.1/1.20.1.jar", "/two/com/mojang/minecraft/1.20.1/minecraft-1.20.1-client.jar",
               "/three/com/mojang/minecraft/1.20.1/minecraft-1.20.1-client.jar"}));
}

}  // namespace
}  // namespace varu::game
