/*
 * Feeds JSON entries to read_manifest_mod and checks the resulting mod, the error sentence and the
 * recorded problems, then tests check_mod_url under a changed download endpoint. The builders give
 * a valid entry with one valid release, and the tests alter parts of it to provoke a given
 * outcome. Texts are compared in full, so rewording a message in the reader or in the JSON layer
 * means changing the expectations here. The last two tests are a pair: one starts this binary
 * again with an override in its environment, and the other does its checks when it finds that
 * override.
 */
#include "core/security/manifest_mod.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/security/hosts.h"

// POSIX leaves this declaration to the program; the spawning test copies the inherited environment
// from it.
extern char** environ;

namespace varu::core::security {
namespace {

using nlohmann::ordered_json;

// Takes the host from the endpoints code, so the expectations follow it. The argument is joined
// straight to the host and may therefore begin with a port, as in ":443/launcher/mods/a.jar".
std::string mod_url(std::string_view path) { return "https://" + maker_download_host() + std::string(path); }

// Holds each required key and leaves out `minLoader`. The digests have the right length and letter
// case and stand for no real file, as the reader checks only their form.
ordered_json release(std::string version = "0.5.8+mc1.21", std::string minecraft = "1.21") {
  return {{"version", std::move(version)},
          {"minecraft", std::move(minecraft)},
          {"loader", "fabric"},
          {"file", "sodium.jar"},
          {"url", mod_url("/launcher/mods/sodium/sodium.jar")},
          {"sha1", std::string(40, 'a')},
          {"sha512", std::string(128, 'b')},
          {"size", 1000}};
}

// Has no `dependencies` key, so each test built on it also relies on that key being optional.
ordered_json entry() {
  return {{"id", "sodium"},
          {"name", "Sodium"},
          {"modId", "sodium"},
          {"instances", ordered_json::array({{{"kind", "varu-optimized"}}})},
          {"releases", ordered_json::array({release()})}};
}

// Works on its own copy, and adds the key when the object doesn't have it yet, which is how the
// "unknown key" case gets its extra member.
ordered_json with(ordered_json v, std::string_view key, ordered_json value) {
  v[std::string(key)] = std::move(value);
  return v;
}

TEST(ManifestMod, RejectsAFaultyEntryWhole) {
  std::string long_name;
  // Each round adds one character of two UTF-8 bytes. The name ends up with 64 characters in 128
  // bytes and passes only because characters are counted.
  for (int i = 0; i < 64; ++i) long_name += "\xc3\xa9";
  const std::string id_error = "id: 1 to 64 lowercase letters, digits, '.', '_' or '-'";
  struct Case {
    const char* what;
    ordered_json entry;
    std::string error;  // empty: accepted
  };
  // with() can set a key but not remove one. A missing `instances` is an error, while the empty
  // array in the table below is accepted.
  ordered_json no_instances = entry();
  no_instances.erase("instances");
  const std::vector<Case> cases = {
      {"64-character id", with(entry(), "id", std::string(64, 'a')), ""},
      {"65-character id", with(entry(), "id", std::string(65, 'a')), id_error},
      {"empty id", with(entry(), "id", ""), id_error},
      {"upper-case id", with(entry(), "id", "Sodium"), id_error},
      {"id with a space", with(entry(), "id", "so dium"), id_error},
      {"blank name", with(entry(), "name", " \t "), "name: 1 to 64 characters"},
      {"64 non-ASCII characters", with(entry(), "name", long_name), ""},
      {"one-character modId", with(entry(), "modId", "s"), "modId: \"s\" isn't a mod id"},
      {"modId with a digit first", with(entry(), "modId", "1s"), "modId: \"1s\" isn't a mod id"},
      {"modId with a dot", with(entry(), "modId", "so.dium"), "modId: \"so.dium\" isn't a mod id"},
      {"two-letter modId", with(entry(), "modId", "ab"), ""},
      {"unknown key", with(entry(), "extra", 1),
       "unknown field `extra`, expected one of `id`, `name`, `modId`, `instances`, `dependencies`, `releases`"},
      {"no instances", no_instances, "missing field `instances`"},
      {"empty instances", with(entry(), "instances", ordered_json::array()), ""},
      {"dependency of 7", with(entry(), "dependencies", {{{"modrinth", "AABBCCD"}, {"title", "x"}}}),
       "dependency \"AABBCCD\": not a Modrinth project id"},
      {"dependency of 9", with(entry(), "dependencies", {{{"modrinth", "AABBCCDDE"}, {"title", "x"}}}),
       "dependency \"AABBCCDDE\": not a Modrinth project id"},
      {"blank title", with(entry(), "dependencies", {{{"modrinth", "AABBCCDD"}, {"title", " "}}}),
       "dependency AABBCCDD: a title of 1 to 64 characters"},
      {"dependency twice",
       with(entry(), "dependencies", {{{"modrinth", "AABBCCDD"}, {"title", "x"}}, {{"modrinth", "AABBCCDD"}, {"title", "y"}}}),
       "dependency AABBCCDD twice"},
      {"malformed dependency", with(entry(), "dependencies", {{{"modrinth", "AABBCCDD"}}}), "missing field `title`"},
      {"a string", "sodium", "invalid type: string \"sodium\", expected struct RawMod"},
  };
  for (const auto& c : cases) {
    std::vector<EntryProblem> problems;
    // The document is a temporary that is gone after this statement, so the returned mod or error
    // must own its strings.
    auto m = read_manifest_mod(json::Document::from_json(c.entry).root(), problems);
    // Success is mapped to the empty string, so a single comparison covers both accepted and
    // refused entries.
    EXPECT_EQ(m ? std::string() : m.error(), c.error) << c.what;
  }
}

TEST(ManifestMod, KeepsTheModAndRecordsBadTargetsAndReleases) {
  ordered_json e = entry();
  e["name"] = "  Sodium  ";
  // One good target, one unknown kind, one repeat and one that isn't an object: the set ends up
  // with a single kind, and two problems are recorded because the repeat passes silently.
  e["instances"] = {{{"kind", "varu-optimized"}}, {{"kind", "server"}}, {{"kind", "varu-optimized"}}, 3};
  e["dependencies"] = {{{"modrinth", "P7dR8mSH"}, {"title", " Fabric API "}}};
  ordered_json extra_key = release("1.0", "1.20");
  extra_key["note"] = 1;
  // Valid in itself, but for the same Minecraft version and loader as the first release, so it is
  // refused as a second one.
  ordered_json second_minecraft = release("0.6.0", "1.21");
  ordered_json forge = with(release("0.5.9", "1.20.1"), "loader", "forge");
  // The null must read as an absent `minLoader` and not fail the release.
  ordered_json kept = with(release("0.5.9", "1.20.4"), "minLoader", nullptr);
  // Of these six elements the first and the last are kept; the four between them each give one
  // problem, in this order.
  e["releases"] = ordered_json::array({release(), extra_key, "text", second_minecraft, forge, kept});

  std::vector<EntryProblem> problems;
  auto m = read_manifest_mod(json::Document::from_json(e).root(), problems);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->name, "Sodium");
  EXPECT_EQ(m->instances, std::set<std::string>{"varu-optimized"});
  ASSERT_EQ(m->dependencies.size(), 1u);
  EXPECT_EQ(m->dependencies[0], (ManifestDependency{"P7dR8mSH", "Fabric API", true}));
  ASSERT_EQ(m->releases.size(), 2u);
  EXPECT_EQ(m->releases[0].version, "0.5.8+mc1.21");
  EXPECT_EQ(m->releases[1].minecraft, "1.20.4");
  EXPECT_EQ(m->releases[1].min_loader, std::nullopt);

  // Order counts in this comparison: instance problems come first because the reader takes
  // instances before releases, and each group follows the order of its array.
  const std::vector<EntryProblem> expected = {
      {"unknown kind \"server\"", "sodium instances"},
      {"invalid type: integer `3`, expected struct RawTarget", "sodium instances"},
      {"unknown field `note`, expected one of `version`, `minecraft`, `loader`, `file`, `url`, `sha1`, `sha512`, "
       "`size`, `minLoader`",
       "sodium@1.0 for 1.20"},
      {"invalid type: string \"text\", expected struct RawRelease", "sodium@? for ?"},
      {"a second release for this Minecraft version and loader", "sodium@0.6.0 for 1.21"},
      {"loader \"forge\" (this launcher installs fabric)", "sodium@0.5.9 for 1.20.1"},
  };
  EXPECT_EQ(problems, expected);
}

// Pins the order of steps in read_manifest_mod. The id "short" has 5 characters instead of 8, so
// the entry is refused after the instances were read, and the problem noted for them must still be
// there.
TEST(ManifestMod, InstanceProblemsStayWhenADependencyRejectsTheEntry) {
  ordered_json e = entry();
  e["instances"] = {{{"kind", "server"}}};
  e["dependencies"] = {{{"modrinth", "short"}, {"title", "x"}}};
  std::vector<EntryProblem> problems;
  EXPECT_FALSE(read_manifest_mod(json::Document::from_json(e).root(), problems));
  EXPECT_EQ(problems, (std::vector<EntryProblem>{{"unknown kind \"server\"", "sodium instances"}}));
}

TEST(ManifestMod, ReleaseChecks) {
  const std::string prefixes = "not a file under /launcher/mods/ or /launcher-staging/mods/";
  struct Case {
    const char* field;
    ordered_json value;
    std::string problem;  // empty: kept
  };
  // Sizes show the two stages: 1.5 and -1 fail in the record reader with its wording, while 0 and
  // 67108865 are integers that fail the range in check_release. A port of 443 written out counts
  // as the default one, and a bare "?" already counts as a query.
  const std::vector<Case> cases = {
      {"version", "...", "version: \"...\" isn't a version"},
      {"version", "1 0", "version: \"1 0\" isn't a version"},
      {"version", "a", ""},
      {"minecraft", std::string(65, '1'), "minecraft: \"" + std::string(65, '1') + "\" isn't a version"},
      {"file", "sodium.zip", "file: \"sodium.zip\" isn't a jar's file name"},
      {"file", ".a.jar", "file: \".a.jar\" isn't a jar's file name"},
      {"file", "a.jar", ""},
      {"sha1", std::string(40, 'A'), "sha1: 40 lowercase hex digits"},
      {"sha512", std::string(127, 'b'), "sha512: 128 lowercase hex digits"},
      {"size", 0, "size: 1 to 67108864 bytes"},
      {"size", 67108865, "size: 1 to 67108864 bytes"},
      {"size", 67108864, ""},
      {"size", 1.5, "invalid type: floating point `1.5`, expected u64"},
      {"size", -1, "invalid value: integer `-1`, expected u64"},
      {"minLoader", "0.15.0", ""},
      {"minLoader", "?", "minLoader: \"?\" isn't a version"},
      {"url", mod_url(":443/launcher/mods/a.jar"), ""},
      {"url", mod_url("/launcher-staging/mods/a/b.jar"), ""},
      {"url", mod_url(":8443/launcher/mods/a.jar"), "url: not the default port"},
      {"url", "http://" + maker_download_host() + "/launcher/mods/a.jar", "url: not https"},
      {"url", mod_url("/launcher/mods/a.jar?"), "url: a query or fragment"},
      {"url", mod_url("/launcher/mods/a.jar#x"), "url: a query or fragment"},
      {"url", "https://u:p@" + maker_download_host() + "/launcher/mods/a.jar", "url: credentials in the URL"},
      {"url", "https://example.org/launcher/mods/a.jar", "url: example.org isn't " + maker_download_host()},
      {"url", mod_url("/launcher/mods/a/"), "url: " + prefixes},
      {"url", mod_url("/other/a.jar"), "url: " + prefixes},
      {"url", mod_url("/launcher/mods/../../etc/a.jar"), "url: " + prefixes},
      {"url", "not a url", "url: not a URL (Bad scheme)"},
  };
  for (const auto& c : cases) {
    ordered_json e = entry();
    // Replaces the field in the entry's only release, or adds it in the case of `minLoader`.
    e["releases"][0][c.field] = c.value;
    std::vector<EntryProblem> problems;
    auto m = read_manifest_mod(json::Document::from_json(e).root(), problems);
    // Holds for refused values too, because a bad release never fails the mod.
    ASSERT_TRUE(m) << c.field;
    if (c.problem.empty()) {
      // The streamed part is evaluated only when the check fails, so problems[0] isn't touched
      // while the list is empty.
      EXPECT_TRUE(problems.empty()) << c.field << " " << c.value.dump() << " " << problems[0].message;
      EXPECT_EQ(m->releases.size(), 1u);
    } else {
      // An ASSERT, because the next line indexes the list.
      ASSERT_EQ(problems.size(), 1u) << c.field << " " << c.value.dump();
      EXPECT_EQ(problems[0].message, c.problem) << c.value.dump();
      EXPECT_TRUE(m->releases.empty());
    }
  }
}

// Runs in a child process whose environment overrides the download endpoint
// (the endpoints table is read once per process).
TEST(ModUrlOverride, InChild) {
  // In an ordinary run the variable is unset and the test skips itself; its checks hold only under
  // the endpoint that the test below sets.
  if (std::getenv("VARU_MAKER_DOWNLOADS_URL") == nullptr) GTEST_SKIP() << "run by FollowsALoopbackOverride";
  EXPECT_EQ(check_mod_url("http://127.0.0.1:8080/launcher/mods/a.jar"), std::nullopt);
  // The origin is now plain http, so https is the scheme that doesn't match; the message has the
  // same wording for each mismatch.
  EXPECT_EQ(check_mod_url("https://127.0.0.1:8080/launcher/mods/a.jar"), "not https");
  EXPECT_EQ(check_mod_url("http://127.0.0.1:8081/launcher/mods/a.jar"), "not the default port");
  // Scheme is compared before host, so the usual download address is refused for its scheme here.
  EXPECT_EQ(check_mod_url("https://downloads.varulauncher.com/launcher/mods/a.jar"), "not https");
}

TEST(ModUrlOverride, FollowsALoopbackOverride) {
  // The filter limits the child to the one test, so it doesn't reach the spawning test and start
  // further processes.
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=ModUrlOverride.InChild"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // posix_spawn finds the end of the argument and environment arrays by their null pointer.
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {"VARU_MAKER_DOWNLOADS_URL=http://127.0.0.1:8080"};
  // An inherited value of the same variable is dropped, so the child sees just the one set above.
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with("VARU_MAKER_DOWNLOADS_URL=")) env_text.emplace_back(*e);
  // Pointers are taken only once env_text is complete, since growing the vector could move its
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so 0 means the child was started.
  ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status below has a meaning only if the child ended normally and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace varu::core::security
