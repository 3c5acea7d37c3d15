/*
 * Builds small launcher folders in a temporary directory, reads them with read_official_launcher
 * and compares the records field by field. The reads go through read_unchanged, which also
 * compares the directory tree before and after. Tests that need one record call one_profile, which
 * writes a profiles file with a single profile under "mc" and reads that folder back. Version
 * documents and Java homes that a case depends on must be on disk before that call. Tables reuse
 * one temporary directory, so "mc" is removed between cases where leftovers would change the next
 * result.
 */
#include "content/import/official.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "tests/support/import_fixtures.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using game::Loader;
using namespace varu::testing;

// Dumping a JSON string adds the surrounding quotes and escapes the content, so a path can be
// spliced into raw profile text as a complete value. The caller must not add quotes of its own.
std::string nlohmann_quote(const std::string& text) { return nlohmann::json(text).dump(); }

// Passed in as the known latest versions, so profiles that follow the latest have a fixed answer:
// 1.21.4 for releases and 25w02a for snapshots.
const game::Latest kLatest{.release = "1.21.4", .snapshot = "25w02a"};

// Reads the folder and proves the read left every file below `tree` as it was.
std::optional<ImportSource> read_unchanged(const fs::path& tree, const fs::path& folder, std::string_view label = "",
                                           std::optional<game::Latest> latest = kLatest) {
  // The snapshot covers `tree`, usually the whole temporary directory, so a change to a sibling of
  // the launcher folder, such as the JDK in the Java test, is noticed too.
  const TreeState before = tree_state(tree);
  auto source = read_official_launcher(folder, label, ImportContext{.imported = {}, .latest = latest});
  // A non-fatal check, because gtest's fatal assertions can't be used in a function that returns a
  // value; the caller still gets the source to examine.
  EXPECT_EQ(tree_state(tree), before);
  return source;
}

// The one record of a launcher folder holding a single profile.
ImportedInstance one_profile(const TempDir& dir, const std::string& profile,
                             std::optional<game::Latest> latest = kLatest) {
  // Only the profiles file is written, so version documents and runtimes a test has already put
  // under "mc" stay in place for the read.
  write_profiles_file(dir / "mc", {{"p", profile}});
  auto source = read_unchanged(dir.path(), dir / "mc", "", latest);
  // The failure is recorded here, and the next line keeps front() from being called on an empty
  // list. The caller then compares against a default record instead of crashing.
  EXPECT_TRUE(source && source->instances.size() == 1);
  if (!source || source->instances.empty()) return {};
  return source->instances.front();
}

// `image_bytes` is the size after decoding and includes the eight head bytes, so it must be at
// least 8. The rest is zeros: enough for tests of the head and the size limit, but not a picture
// that could be drawn.
std::string png_data_url(std::size_t image_bytes) {
  std::vector<std::uint8_t> png(image_bytes, 0);
  const std::uint8_t head[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::copy(std::begin(head), std::end(head), png.begin());
  return "data:image/png;base64," + base::base64_encode(png);
}

// Three outcomes are told apart: no source at all, a plain game folder, and a launcher source that
// may hold no records.
TEST(OfficialLauncher, WhatAFolderGives) {
  TempDir dir;
  put_file(dir / "file", "x");
  // A lone config folder isn't enough to be taken for a game folder, while saves (in "plain") or
  // mods (in "dir-named") is.
  fs::create_directories(dir / "nothing" / "config");
  fs::create_directories(dir / "plain" / "saves" / "World");
  put_file(dir / "empty" / "launcher_profiles.json", "{}");
  // A folder named like the profiles file is no profiles file.
  fs::create_directories(dir / "dir-named" / "launcher_profiles.json");
  // With a directory in place of the profiles file, the mods folder is what lets this one be read
  // as a plain game folder.
  fs::create_directories(dir / "dir-named" / "mods");

  EXPECT_EQ(read_unchanged(dir.path(), dir / "file"), std::nullopt);
  EXPECT_EQ(read_unchanged(dir.path(), dir / "missing"), std::nullopt);
  EXPECT_EQ(read_unchanged(dir.path(), dir / "nothing"), std::nullopt);

  // The label is passed on purpose: it names a launcher source only, so the fallback must still be
  // called "Minecraft folder".
  for (const char* folder : {"plain", "dir-named"}) {
    const auto plain = read_unchanged(dir.path(), dir / folder, "Minecraft Launcher (Flatpak)");
    ASSERT_TRUE(plain) << folder;
    EXPECT_EQ(plain->name, "Minecraft folder");
    EXPECT_EQ(plain->kind, ImportKind::Folder);
    ASSERT_EQ(plain->instances.size(), 1u);
    EXPECT_EQ(plain->instances[0].kind, ImportKind::Folder);
  }

  // An object without a "profiles" key is a valid file with nothing in it, so the result is a
  // source with an empty list, not none.
  const auto empty = read_unchanged(dir.path(), dir / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->name, "Minecraft Launcher");
  EXPECT_EQ(empty->kind, ImportKind::Official);
  EXPECT_EQ(empty->path, dir / "empty");
  EXPECT_TRUE(empty->instances.empty());
  // Dereferenced without a check because the assertion above has already shown that this folder
  // gives a source; only the label differs.
  EXPECT_EQ(read_unchanged(dir.path(), dir / "empty", "Minecraft Launcher (Flatpak)")->name,
            "Minecraft Launcher (Flatpak)");
}

// Five profiles in two files must become three records: two profiles in the launcher folder, two
// in games/modded, and one in a folder that doesn't exist.
TEST(OfficialLauncher, ProfilesSharingAFolderAcrossBothFiles) {
  TempDir dir;
  const fs::path mc = dir / "mc";
  fs::create_directories(mc / "games" / "modded" / "mods");
  // These three files give a mods_count of 2: a.jar counts, b.JAR.disabled counts despite its
  // letter case and disabled suffix, and notes.txt doesn't.
  put_file(mc / "games" / "modded" / "mods" / "a.jar", "");
  put_file(mc / "games" / "modded" / "mods" / "b.JAR.disabled", "");
  put_file(mc / "games" / "modded" / "mods" / "notes.txt", "");
  write_profiles_file(
      mc,
      {
          {"b-old", R"({"name": "Old", "lastVersionId": "1.20.1", "lastUsed": "2024-01-01T00:00:00Z"})"},
          {"a-new", R"({"name": "New", "lastVersionId": "1.20.4", "lastUsed": "2024-06-01T00:00:00Z"})"},
          {"rel",
           R"({"name": "Relative", "lastVersionId": "1.19.2", "gameDir": "games/modded", "lastUsed": "2023-01-01T00:00:00.000Z"})"},
      });
  // "abs" names games/modded by an absolute path with a trailing slash, "rel" by a path relative
  // to the launcher folder; both must reach the same group. "abs" was played in May 2023 and "rel"
  // in January, so the merged record comes from the second file. The 1970 time of "never" stands
  // for not played.
  write_profiles_file(
      mc,
      {{"abs", R"({"name": "Absolute", "lastVersionId": "1.19.4", "gameDir": )" +
                   nlohmann_quote((mc / "games" / "modded/").string()) + R"(, "lastUsed": "2023-05-01T00:00:00Z"})"},
       {"never",
        R"({"name": "Never", "lastVersionId": "1.18.2", "gameDir": "elsewhere", "lastUsed": "1970-01-01T00:00:00.000Z"})"}},
      "launcher_profiles_microsoft_store.json");

  const auto source = read_unchanged(dir.path(), mc, "Minecraft Launcher");
  ASSERT_TRUE(source);
  ASSERT_EQ(source->instances.size(), 3u);
  // Played folders first, newest first; the never-played one last.
  const ImportedInstance& root = source->instances[0];
  EXPECT_EQ(root.name, "New");
  EXPECT_EQ(root.source_id, "launcher_profiles.json#a-new");
  // source_root and game_dir keep the path as the caller gave it, whereas folder_key below is
  // built on the canonical one.
  EXPECT_EQ(root.source_root, mc);
  EXPECT_EQ(root.game_dir, mc);
  // The list includes the profile the record itself was made from, so two profiles give two
  // entries, newest first.
  ASSERT_EQ(root.shared_profiles.size(), 2u);
  EXPECT_EQ(root.shared_profiles[0].name, "New");
  EXPECT_EQ(root.shared_profiles[1].source_id, "launcher_profiles.json#b-old");
  EXPECT_EQ(root.shared_profiles[1].game_version, "1.20.1");

  const ImportedInstance& modded = source->instances[1];
  EXPECT_EQ(modded.name, "Absolute");
  EXPECT_EQ(modded.source_id, "launcher_profiles_microsoft_store.json#abs");
  EXPECT_EQ(modded.folder_key, fs::canonical(mc / "games" / "modded").string());
  EXPECT_EQ(modded.mods_count, 2u);
  ASSERT_EQ(modded.shared_profiles.size(), 2u);
  EXPECT_EQ(modded.shared_profiles[1].name, "Relative");

  const ImportedInstance& never = source->instances[2];
  EXPECT_EQ(never.name, "Never");
  EXPECT_EQ(never.last_played, std::nullopt);
  // "elsewhere" doesn't exist, so the expected key is the canonical launcher folder with the name
  // appended; calling canonical on the whole path would throw.
  EXPECT_EQ(never.folder_key, (fs::canonical(mc) / "elsewhere").string());
  // A missing folder has an unknown count (none), which is different from a count of zero.
  EXPECT_EQ(never.mods_count, std::nullopt);
  EXPECT_TRUE(never.shared_profiles.empty());
}

// Syntax errors, bad encoding, wrong types, a repeated field and text after the document each
// spoil the entire file, even when a single profile is at fault.
TEST(OfficialLauncher, DamagedProfilesFileIsOneUnreadableRecord) {
  TempDir dir;
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"profiles\": {", "at line 1 column"},
      {"\xff\xfe{}", "not valid UTF-8"},
      {R"({"profiles": null})", "invalid type: null, expected a map"},
      {R"({"profiles": {"p": {"name": null}}})", "invalid type: null, expected a string"},
      {R"({"profiles": {"p": {"type": "custom", "type": "custom"}}})", "duplicate field `type`"},
      {R"({"profiles": {"p": {"resolution": {"width": -1, "height": 1}}}})", "expected u32"},
      {R"({"profiles": {"p": {"resolution": {"width": 1.5}}}})", "expected u32"},
      {R"({"profiles": {}} {})", "trailing characters"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir / "mc");
    put_file(dir / "mc" / "launcher_profiles.json", c.text);
    // A healthy second file is present in each case, to show that damage in one file doesn't cost
    // the profiles of the other.
    write_profiles_file(dir / "mc", {{"store", R"({"name": "Store", "lastVersionId": "1.20.1"})"}},
                        "launcher_profiles_microsoft_store.json");
    const auto source = read_unchanged(dir.path(), dir / "mc");
    ASSERT_TRUE(source) << c.text;
    ASSERT_EQ(source->instances.size(), 2u) << c.text;
    // Neither was played: the launcher folder sorts before the file's path.
    EXPECT_EQ(source->instances[0].name, "Store");
    EXPECT_EQ(source->instances[0].status, ImportStatus::Ready);
    const ImportedInstance& bad = source->instances[1];
    EXPECT_EQ(bad.name, "launcher_profiles.json");
    EXPECT_EQ(bad.source_id, "launcher_profiles.json");
    EXPECT_EQ(bad.status, ImportStatus::Unreadable);
    // The key is the path of the file, not of the folder. It extends the launcher folder's own
    // key, which is why this record sorts second when neither has a play time.
    EXPECT_EQ(bad.folder_key, (fs::canonical(dir / "mc") / "launcher_profiles.json").string());
    // Only a fragment of the message is compared, so the exact column and surrounding words may
    // change without breaking the test.
    EXPECT_NE(bad.error.value_or("").find(c.error), std::string::npos) << c.text << " gave " << bad.error.value_or("");
  }
}

// A "latest-release" or "latest-snapshot" type wins over lastVersionId: the first case names
// 1.20.1 and still gets 1.21.4. With type custom, the same words in lastVersionId also follow the
// latest, and a missing lastVersionId means the latest release.
TEST(OfficialLauncher, VersionKindsAndNames) {
  TempDir dir;
  const struct {
    std::string profile;
    std::optional<game::Latest> latest;
    std::optional<FollowsLatest> follows;
    // A name that is empty or blank falls back to "Latest release", "Latest snapshot" or the
    // version id. Control characters are removed before trimming matters: a bell, "Tab", a tab and
    // "here" become "Tabhere".
    std::string name;
    // None when a profile follows the latest but no latest versions are known; `follows` is still
    // set in that case.
    std::optional<std::string> version;
  } cases[] = {
      {R"({"type": "latest-release", "lastVersionId": "1.20.1"})", kLatest, FollowsLatest::Release, "Latest release",
       "1.21.4"},
      {R"({"type": "custom", "lastVersionId": "latest-release", "name": "Mine"})", kLatest, FollowsLatest::Release,
       "Mine", "1.21.4"},
      {R"({"type": "latest-snapshot", "lastVersionId": "1.20.1", "name": "  "})", kLatest, FollowsLatest::Snapshot,
       "Latest snapshot", "25w02a"},
      {R"({"type": "custom", "name": ""})", kLatest, FollowsLatest::Release, "Latest release", "1.21.4"},
      {R"({"lastVersionId": "latest-snapshot"})", std::nullopt, FollowsLatest::Snapshot, "Latest snapshot",
       std::nullopt},
      {R"({"type": "custom", "lastVersionId": "1.16.5"})", std::nullopt, std::nullopt, "1.16.5", "1.16.5"},
      {R"({"lastVersionId": "1.16.5", "name": " \u0007Tab\there "})", kLatest, std::nullopt, "Tabhere", "1.16.5"},
  };
  for (const auto& c : cases) {
    const ImportedInstance r = one_profile(dir, c.profile, c.latest);
    EXPECT_EQ(r.follows_latest, c.follows) << c.profile;
    EXPECT_EQ(r.name, c.name) << c.profile;
    EXPECT_EQ(r.game_version, c.version) << c.profile;
    EXPECT_EQ(r.loader, std::nullopt) << c.profile;
    // No version document exists in this test, and that alone must not bring up the notice for a
    // custom version.
    EXPECT_TRUE(r.notices.empty()) << c.profile;
  }
}

// Each chain starts at the profile's version id and goes on through inherits_from. The loader
// comes from libraries or arguments, the game version from the end of the chain.
TEST(OfficialLauncher, ChainsLoadersAndModifiedVersions) {
  TempDir dir;
  // The downloads entry decides how a single document is judged: with it the version passes as
  // vanilla, without it the custom version notice appears.
  const VersionDocSpec vanilla{.downloads = true};
  const struct {
    std::string what;
    std::vector<std::pair<std::string, VersionDocSpec>> docs;  // id, document (first is the profile's)
    std::optional<std::string> version;
    std::optional<ImportedLoader> loader;
    std::vector<std::string> notices;
  } cases[] = {
      {"fabric over a missing vanilla",
       {{"fabric-1.20.1",
         {.inherits_from = "1.20.1",
          .libraries = {"net.fabricmc:intermediary:1.20.1", "net.fabricmc:fabric-loader:0.15.7"}}}},
       "1.20.1",
       ImportedLoader{Loader::Fabric, "0.15.7"},
       {}},
      {"forge library",
       {{"forge", {.inherits_from = "1.20.1", .libraries = {"net.minecraftforge:forge:1.20.1-47.2.0:universal"}}},
        {"1.20.1", vanilla}},
       "1.20.1",
       ImportedLoader{Loader::Forge, "47.2.0"},
       {}},
      {"old forge version",
       {{"forge", {.inherits_from = "1.7.10", .libraries = {"net.minecraftforge:forge:1.7.10-10.13.4.1614-1.7.10"}}}},
       "1.7.10",
       ImportedLoader{Loader::Forge, "10.13.4.1614"},
       {}},
      {"neoforge argument after a forge library",
       {{"neo",
         {.inherits_from = "1.20.1",
          .libraries = {"net.minecraftforge:forge:1.20.1-47.1.0"},
          .game_arguments = {"--launchTarget", "forgeclient", "--fml.neoForgeVersion", "20.2.86"}}}},
       "1.20.1",
       ImportedLoader{Loader::NeoForge, "20.2.86"},
       {}},
      {"forge argument only while there is none",
       {{"f",
         {.inherits_from = "1.20.1",
          .libraries = {"org.quiltmc:quilt-loader:0.23.1"},
          .game_arguments = {"--fml.forgeVersion", "47.2.0"}}}},
       "1.20.1",
       ImportedLoader{Loader::Quilt, "0.23.1"},
       {}},
      {"blank version",
       {{"q", {.libraries = {"org.quiltmc:quilt-loader: "}}}},
       "q",
       ImportedLoader{Loader::Quilt, std::nullopt},
       {}},
      {"fml tweaker",
       {{"old",
         {.inherits_from = "1.6.4", .minecraft_arguments = "--tweakClass cpw.mods.fml.common.launcher.FMLTweaker"}}},
       "1.6.4",
       ImportedLoader{Loader::Forge, std::nullopt},
       {}},
      {"single document without downloads", {{"custom", {}}}, "custom", std::nullopt, {"unsupported_custom_version"}},
      {"single vanilla document", {{"1.20.1", vanilla}}, "1.20.1", std::nullopt, {}},
      {"two documents without a loader",
       {{"mod", {.inherits_from = "1.20.1", .downloads = true}}, {"1.20.1", vanilla}},
       "1.20.1",
       std::nullopt,
       {"unsupported_custom_version"}},
      {"optifine",
       {{"of",
         {.inherits_from = "1.20.1",
          .libraries = {"optifine:OptiFine:1.20.1_HD_U_I6", "optifine:launchwrapper-of:2.3"}}},
        {"1.20.1", vanilla}},
       "1.20.1",
       std::nullopt,
       {"unsupported_optifine"}},
  };
  for (const auto& c : cases) {
    // Ids such as "1.20.1" and "forge" recur between cases, so a document left from an earlier
    // case could lengthen or alter the next chain.
    fs::remove_all(dir / "mc");
    for (const auto& [id, doc] : c.docs) write_version_json(dir / "mc", id, version_doc_json(doc));
    // The profile names just the first document; the reader has to find the others itself.
    const ImportedInstance r = one_profile(dir, R"({"lastVersionId": ")" + c.docs.front().first + R"("})");
    // The last id named counts even if it has no document: the fabric case gives 1.20.1 from
    // inherits_from alone.
    EXPECT_EQ(r.game_version, c.version) << c.what;
    // Forge versions lose the game version around them: "1.20.1-47.2.0" gives 47.2.0 and
    // "1.7.10-10.13.4.1614-1.7.10" gives 10.13.4.1614. A NeoForge argument replaces a Forge found
    // in the libraries, but a Forge argument doesn't replace Quilt. A loader with a blank version
    // is kept without one.
    EXPECT_EQ(r.loader, c.loader) << c.what;
    // The whole list is compared, so the OptiFine case also proves that its notice stands alone,
    // without the custom version notice that two documents without a loader otherwise get.
    EXPECT_EQ(r.notices, c.notices) << c.what;
  }

  // Nine documents: eight are read and the version is what the eighth names.
  fs::remove_all(dir / "mc");
  // The Fabric library sits in v9 alone, so finding no loader shows that the ninth document was
  // not opened, although its id is already known from v8.
  for (int i = 1; i <= 9; ++i)
    write_version_json(dir / "mc", "v" + std::to_string(i),
                       version_doc_json({.inherits_from = "v" + std::to_string(i + 1),
                                         .libraries = i == 9 ? std::vector<std::string>{"net.fabricmc:fabric-loader:1"}
                                                             : std::vector<std::string>{}}));
  ImportedInstance r = one_profile(dir, R"({"lastVersionId": "v1"})");
  EXPECT_EQ(r.game_version, "v9");
  EXPECT_EQ(r.loader, std::nullopt);
  EXPECT_EQ(r.notices, std::vector<std::string>{"unsupported_custom_version"});

  // A document that builds on itself is read eight times and ends there.
  fs::remove_all(dir / "mc");
  // The loader is in the repeated document itself, so it must be found once and survive the
  // further rounds, and the version stays "loop".
  write_version_json(dir / "mc", "loop",
                     version_doc_json({.inherits_from = "loop", .libraries = {"net.fabricmc:fabric-loader:0.16.0"}}));
  r = one_profile(dir, R"({"lastVersionId": "loop"})");
  EXPECT_EQ(r.game_version, "loop");
  EXPECT_EQ(r.loader, (ImportedLoader{Loader::Fabric, "0.16.0"}));

  // An id that would leave the versions folder reads nothing; the version
  // documents live in the launcher folder even for a profile's own folder.
  fs::remove_all(dir / "mc");
  write_version_json(dir / "escape", "x", version_doc_json({.libraries = {"net.fabricmc:fabric-loader:1"}}));
  // Both decoys carry a Fabric library, so a loader in either result would show that a document
  // was taken from the wrong place.
  write_version_json(dir / "mc" / "games", "1.20.1", version_doc_json({.libraries = {"net.fabricmc:fabric-loader:1"}}));
  r = one_profile(dir, R"({"lastVersionId": "../../escape/versions/x"})");
  // The id is kept as the version text even though nothing is read for it.
  EXPECT_EQ(r.game_version, "../../escape/versions/x");
  EXPECT_EQ(r.loader, std::nullopt);
  EXPECT_TRUE(r.notices.empty());
  r = one_profile(dir, R"({"lastVersionId": "1.20.1", "gameDir": "games"})");
  EXPECT_EQ(r.loader, std::nullopt);

  // A damaged document ends the chain quietly.
  fs::remove_all(dir / "mc");
  write_version_json(dir / "mc", "mod",
                     version_doc_json({.inherits_from = "1.20.1", .libraries = {"net.fabricmc:fabric-loader:0.15.0"}}));
  // A null where the library list belongs makes this document unreadable. What "mod" has already
  // supplied, its loader and the id 1.20.1, must remain.
  write_version_json(dir / "mc", "1.20.1", R"({"libraries": null})");
  r = one_profile(dir, R"({"lastVersionId": "mod"})");
  EXPECT_EQ(r.game_version, "1.20.1");
  EXPECT_EQ(r.loader, (ImportedLoader{Loader::Fabric, "0.15.0"}));
}

// A path in javaDir is kept if it leads to a Java outside the launcher's runtime folder; otherwise
// it is dropped with a notice. A blank or null value means no choice was made, so there is nothing
// to report.
TEST(OfficialLauncher, JavaIsTakenOnlyFromOutsideTheLaunchersRuntimes) {
  TempDir dir;
  const fs::path jdk_java = write_java_home(dir / "jdk");
  // Written with the same helper as the JDK, so it is dropped for where it lies and not for
  // lacking a Java.
  write_java_home(dir / "mc" / "runtime" / "java-runtime-gamma" / "linux" / "java-runtime-gamma");
  fs::create_directories(dir / "mc");
  // The link itself lies outside "mc" but leads into runtime/, so comparing the path as written
  // would miss it; it has to be resolved first.
  fs::create_symlink(dir / "mc" / "runtime" / "java-runtime-gamma", dir / "linked-runtime");
  // The table holds JSON text, not paths, so that null and a blank string can be cases beside real
  // folders.
  const auto quoted = [](const fs::path& p) { return nlohmann_quote(p.string()); };
  const struct {
    std::string java_dir;
    std::optional<std::string> path;
    std::vector<std::string> notices;
  } cases[] = {
      {quoted(dir / "jdk"), jdk_java.string(), {}},
      {quoted(jdk_java), jdk_java.string(), {}},
      {quoted(dir / "mc" / "runtime" / "java-runtime-gamma" / "linux" / "java-runtime-gamma"),
       std::nullopt,
       {"java_path_dropped"}},
      {quoted(dir / "linked-runtime" / "linux" / "java-runtime-gamma"), std::nullopt, {"java_path_dropped"}},
      {quoted(dir / "nowhere"), std::nullopt, {"java_path_dropped"}},
      {quoted(dir / "mc"), std::nullopt, {"java_path_dropped"}},
      {R"("   ")", std::nullopt, {}},
      {"null", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // Version "x" has no document, which adds no notice, so the lists below hold Java notices
    // alone.
    const ImportedInstance r = one_profile(dir, R"({"lastVersionId": "x", "javaDir": )" + c.java_dir + "}");
    // The Java home and the executable inside it both end up as the path of the executable.
    EXPECT_EQ(r.java_path, c.path) << c.java_dir;
    EXPECT_EQ(r.notices, c.notices) << c.java_dir;
  }
}

TEST(OfficialLauncher, IconsTimesWindowArgumentsAndLogConfig) {
  TempDir dir;
  const std::string small_png = png_data_url(64);
  // Accepted are png, jpeg and webp as base64 data URLs, with blanks around the payload allowed. A
  // gif, missing padding, a URL without base64 and a plain icon name give no image. The size limit
  // applies to the decoded bytes: 1,048,576 is still accepted and one more is not.
  const struct {
    std::string icon;
    bool image;
  } icons[] = {
      {small_png, true},
      {" data:image/png;base64,iVBORw0KGgo=", false},
      {"data:image/jpeg;base64,  /9j/4AAQ  ", true},
      {"data:image/webp;base64," +
           base::base64_encode(std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}),
       true},
      {"data:image/gif;base64,R0lGODlhAQABAAAAACw=", false},
      {"data:image/png;base64,iVBORw0KGgo", false},
      {"data:image/png,iVBORw0KGgo=", false},
      {"Grass", false},
      {png_data_url(1'048'576), true},
      {png_data_url(1'048'577), false},
  };
  for (const auto& c : icons) {
    const ImportedInstance r = one_profile(dir, R"({"lastVersionId": "x", "icon": ")" + c.icon + R"("})");
    // The message is cut to 40 characters because the largest icons are over a million characters
    // of base64.
    EXPECT_EQ(std::holds_alternative<import_icon::Image>(r.icon), c.image) << c.icon.substr(0, 40);
  }
  // The record stores the decoded bytes, so the size is the 64 asked for and not the length of the
  // base64 text.
  EXPECT_EQ(std::get<import_icon::Image>(one_profile(dir, R"({"icon": ")" + small_png + R"("})").icon).bytes.size(),
            64u);

  // A document without downloads or a loader, which supplies the first of the four notices
  // expected below.
  write_version_json(dir / "mc", "x", version_doc_json({}));
  const ImportedInstance r = one_profile(
      dir,
      R"({"lastVersionId": "x", "created": "2023-02-03T04:05:06.789Z", "lastUsed": "not a time",)"
      R"( "resolution": {"width": 854, "height": 480}, "logConfig": "",)"
      R"( "javaArgs": "-Xmx4G -XX:+UseG1GC -Xms1G -javaagent:/nowhere/agent.jar=x '-Dname=a b'", "javaDir": "/nowhere"})");
  // The fraction .789 is dropped, not rounded: times are whole seconds since 1970.
  EXPECT_EQ(r.created, 1'675'397'106);
  EXPECT_EQ(r.last_played, std::nullopt);
  EXPECT_EQ(r.window, (ImportedWindow{.width = 854, .height = 480}));
  // The memory flags are turned into megabytes, 4G to 4096 and 1G to 1024, and taken out of the
  // argument list.
  EXPECT_EQ(r.memory_max_mb, 4096u);
  EXPECT_EQ(r.memory_min_mb, 1024u);
  // The quotes around '-Dname=a b' are removed while its blank stays inside one argument. The
  // agent whose file is missing is kept; only a notice tells of it.
  EXPECT_EQ(r.jvm_args, (std::vector<std::string>{"-XX:+UseG1GC", "-javaagent:/nowhere/agent.jar=x", "-Dname=a b"}));
  // Comparing vectors fixes the order as well: version, arguments, Java, then log config. An empty
  // logConfig string is enough for the last one.
  EXPECT_EQ(r.notices, (std::vector<std::string>{"unsupported_custom_version", "java_agent_path_missing",
                                                 "java_path_dropped", "custom_log_config"}));

  // A window needs both sides and neither may be zero; a half-given size is dropped as a whole
  // rather than filled in.
  for (const char* resolution : {R"({"width": 0, "height": 480})", R"({"width": 854})", "null"})
    EXPECT_EQ(one_profile(dir, std::string(R"({"resolution": )") + resolution + "}").window, std::nullopt)
        << resolution;
  // The offset is applied: midnight at +01:00 is 23:00 UTC on the day before, 3600 seconds less
  // than the same clock time in UTC.
  EXPECT_EQ(one_profile(dir, R"({"logConfig": null, "lastUsed": "2024-01-01T00:00:00+01:00"})").last_played,
            1'704'063'600);
}

}  // namespace
}  // namespace varu::content
