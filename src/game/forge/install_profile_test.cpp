/*
 * Checks how an installer's profile is read, at three depths: from in-memory entries, from one
 * archive entry and from a whole jar on disk, and then how library URLs move to https. The profile
 * tests go through a local helper that hands the parser a set of names and a lookup callback, so
 * they need no zip. The jar tests write real archives into a temporary folder, since opening,
 * damage and declared sizes can't be shown without one. Failures are told apart by error type and
 * by the entry named in them, because callers see which part of the installer failed through
 * those.
 */
#include "game/forge/install_profile.h"

#include <gtest/gtest.h>

#include "game/forge/installer_archive.h"
#include "game/zip_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::game::forge {
namespace {

// Reads a profile from in-memory entries.
core::Result<InstallerContents> read(std::map<std::string, std::string> entries) {
  std::set<std::string> names;
  for (const auto& [k, v] : entries) names.insert(k);
  // `entries` is a by-value parameter, so the lambda's reference to it stays good for the whole
  // call. The names go in separately from the texts, which lets the parser see what exists without
  // fetching it.
  return read_install_profile(names, [&](std::string_view name) -> core::Result<std::string> {
    auto it = entries.find(std::string(name));
    // The detail starts with the entry's name, so a test can tell which lookup failed: a missing
    // version document gives "version.json: not found".
    if (it == entries.end())
      return core::fail(core::CoreError::area("loader_installer_broken", "The loader's installer is incomplete.", {},
                                              std::string(name) + ": not found"));
    return it->second;
  });
}

constexpr const char* kVersion = R"({"id":"neo","inheritsFrom":"1.21.1"})";

TEST(InstallProfile, ModernDefaultsAndFields) {
  auto empty = read({{"install_profile.json", "{}"}, {"version.json", kVersion}});
  ASSERT_TRUE(empty) << empty.error().to_string();
  ASSERT_TRUE(empty->profile);
  // An empty object must equal a default-constructed profile, so no key of the modern form is
  // mandatory at the top level.
  EXPECT_EQ(*empty->profile, InstallProfile{});
  EXPECT_EQ(empty->version.id, "neo");

  // `install` alone is still the modern form.
  auto install_only = read({{"install_profile.json", R"({"install":{"path":"a:b:c"}})"}, {"version.json", kVersion}});
  ASSERT_TRUE(install_only);
  EXPECT_TRUE(install_only->profile);

  // `spec` is the largest 32-bit unsigned value here. `json` has two leading slashes while the
  // entry is plain `custom.json`, so the lookup drops them, yet the field keeps the text as
  // written. The keys `extra` and `unknown` must be passed over without an error.
  auto full = read({{"install_profile.json", R"({
      "spec": 4294967295, "version": "v", "minecraft": "1.21.1", "json": "//custom.json", "path": null,
      "data": {"A": {"client": "'x'", "server": null}, "B": {"server": "y"}},
      "processors": [{"jar": "a:b:1", "sides": null, "outputs": {"k": "v"}, "extra": 1},
                     {"jar": "c:d:2", "classpath": ["e:f:3"], "args": ["--x"], "sides": ["client"]}],
      "libraries": [{"name": "a:b:1"}], "unknown": [1, 2]})"},
                    {"custom.json", kVersion},
                    {"maven/", ""},
                    {"maven/a/", ""},
                    {"maven/a/b/1/b-1.jar", "jar"},
                    {"data/client.lzma", "x"}});
  ASSERT_TRUE(full) << full.error().to_string();
  const InstallProfile& p = *full->profile;
  EXPECT_EQ(p.spec, 4294967295u);
  EXPECT_EQ(p.json, "//custom.json");
  // A null `path` reads the same as one left out.
  EXPECT_FALSE(p.path);
  EXPECT_EQ(p.data.at("A"), (Sided{"'x'", std::nullopt}));
  EXPECT_FALSE(p.data.at("B").client);
  ASSERT_EQ(p.processors.size(), 2u);
  // Null `sides` must stay absent and not turn into an empty list: a processor without the key
  // runs on the client, while one with an empty list runs on no side.
  EXPECT_FALSE(p.processors[0].sides);
  EXPECT_EQ(p.processors[0].outputs.at("k"), "v");
  EXPECT_EQ(p.processors[1].classpath, (std::vector<std::string>{"e:f:3"}));
  ASSERT_EQ(p.libraries.size(), 1u);
  // The key is the path below `maven/` and the value is the full entry name. The folder entries
  // `maven/` and `maven/a/` must not show up as files, and `data/client.lzma` lies outside the
  // prefix.
  EXPECT_EQ(full->files, (std::map<std::string, std::string>{{"a/b/1/b-1.jar", "maven/a/b/1/b-1.jar"}}));

  // Read positionally from an array; the last of a repeated key wins.
  auto positional = read({{"install_profile.json", R"([2, "v", "1.20"])"}, {"version.json", kVersion}});
  ASSERT_TRUE(positional) << positional.error().to_string();
  // The third element fills `minecraft`; elements left off the end of the array take their
  // defaults.
  EXPECT_EQ(positional->profile->minecraft, "1.20");
  auto repeated = read({{"install_profile.json", R"({"minecraft":"a","minecraft":"b"})"}, {"version.json", kVersion}});
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->profile->minecraft, "b");
}

TEST(InstallProfile, RepeatedKeysKeepTheirLastValueAtEveryDepth) {
  // The earlier value of a repeated key is dropped unread, whatever its type.
  auto modern = read({{"install_profile.json", R"({"spec": "x", "spec": 2,
      "data": {"A": {"client": "a"}, "B": {}, "A": {"client": 1, "client": "c"}},
      "processors": "none",
      "processors": [{"jar": "e:f:3", "args": null, "args": ["--y"]}]})"},
                      {"version.json", kVersion}});
  ASSERT_TRUE(modern) << modern.error().to_string();
  const InstallProfile& p = *modern->profile;
  EXPECT_EQ(p.spec, 2u);
  // The second `A` replaces the first as a whole, and inside it `client` goes from the number 1 to
  // "c". `B`, which stands between the two, is kept.
  EXPECT_EQ(p.data, (std::map<std::string, Sided>{{"A", {"c", std::nullopt}}, {"B", {}}}));
  ASSERT_EQ(p.processors.size(), 1u);
  EXPECT_EQ(p.processors[0].jar, "e:f:3");
  EXPECT_EQ(p.processors[0].args, (std::vector<std::string>{"--y"}));

  // The first `jar` is a number and its replacement comes after another key, so the object has to
  // be taken in to its end before a value's type can be judged.
  auto outputs = read({{"install_profile.json", R"({"processors": [{"jar": 1, "outputs": {"k": 1, "k": "2"},
      "jar": "c:d:2"}]})"}, {"version.json", kVersion}});
  ASSERT_TRUE(outputs) << outputs.error().to_string();
  EXPECT_EQ(outputs->profile->processors.at(0).jar, "c:d:2");
  EXPECT_EQ(outputs->profile->processors.at(0).outputs, (std::map<std::string, std::string>{{"k", "2"}}));

  // Inside the legacy form's version document as well.
  auto legacy = read({{"install_profile.json", R"({"install": {"path": "a:b:c", "filePath": "f", "path": "g:h:1"},
      "versionInfo": {"id": 1, "inheritsFrom": "1.7.10", "id": "y"}})"}, {"f", "u"}});
  ASSERT_TRUE(legacy) << legacy.error().to_string();
  EXPECT_EQ(legacy->version.id, "y");
  // The later `path` decides where the file goes: `g:h:1` becomes `g/h/1/h-1.jar`, still filled
  // from entry `f`.
  EXPECT_EQ(legacy->files, (std::map<std::string, std::string>{{"g/h/1/h-1.jar", "f"}}));
}

TEST(InstallProfile, FormIsChosenByTheKeysWhateverTheirValues) {
  // `install` and `versionInfo` make the legacy form even when neither is an object.
  auto r = read({{"install_profile.json", R"({"versionInfo": 7, "install": null})"}, {"version.json", kVersion}});
  ASSERT_FALSE(r);
  // `get` yields null when the error is of another type, so the assertion has to come before the
  // fields are read.
  const auto* json = r.error().get<core::JsonError>();
  ASSERT_NE(json, nullptr) << r.error().to_string();
  EXPECT_EQ(json->context, "install_profile.json");
  // The message speaks of `7`, so it is the bad `versionInfo` that gets reported. A fallback to
  // the modern form would have succeeded here, as `version.json` is present.
  EXPECT_EQ(json->source.text, "invalid type: integer `7`, expected struct VersionJson");

  // Nested, or in an array, they don't.
  for (const char* text : {R"({"x": {"install": {}, "versionInfo": {}}})", R"([0, "", "", null, null, {}])"}) {
    auto modern = read({{"install_profile.json", text}, {"version.json", kVersion}});
    ASSERT_TRUE(modern) << text << ": " << modern.error().to_string();
    EXPECT_TRUE(modern->profile) << text;
  }
}

TEST(InstallProfile, MalformedProfilesAreJsonErrorsOfTheProfile) {
  // Each text breaks one rule: 3.0 is a number but no integer, 4294967296 is one past the 32-bit
  // range, a null `minecraft` isn't the same as a missing one, a processor needs its `jar`, output
  // values must be strings, and the array has a ninth element with no field to take it.
  const char* profiles[] = {
      R"({"spec": 3.0})",        R"({"spec": -1})",         R"({"spec": "1"})",
      R"({"spec": 4294967296})", R"({"minecraft": null})",  R"({"data": null})",
      R"({"processors": [{"args": []}]})", R"({"processors": [{"jar": "a:b:1", "outputs": {"k": 1}}]})",
      R"([0,"","",null,null,{},[],[],9])", "not json", "7",
  };
  for (const char* text : profiles) {
    auto r = read({{"install_profile.json", text}, {"version.json", kVersion}});
    ASSERT_FALSE(r) << text;
    const auto* json = r.error().get<core::JsonError>();
    ASSERT_NE(json, nullptr) << text << ": " << r.error().to_string();
    EXPECT_EQ(json->context, "install_profile.json");
  }
  // The profile is read before the version entry.
  auto both = read({{"install_profile.json", R"({"spec":-1})"}});
  // `version.json` is missing as well, which alone would give an AreaError, so a JsonError proves
  // that the profile was judged first.
  EXPECT_TRUE(both.error().is<core::JsonError>());
}

TEST(InstallProfile, VersionEntryAndMissingProfile) {
  // A null `json` falls back to the name `version.json`, as the failed lookup shows.
  auto missing = read({{"install_profile.json", R"({"json": null})"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().get<core::AreaError>()->detail->starts_with("version.json: "));
  auto broken = read({{"install_profile.json", "{}"}, {"version.json", "{"}});
  ASSERT_FALSE(broken);
  // The context names the entry that didn't parse, not the profile that pointed to it.
  EXPECT_EQ(broken.error().get<core::JsonError>()->context, "version.json");
}

TEST(InstallProfile, LegacyForm) {
  const std::string legacy = R"({"install":{"path":"net.minecraftforge:forge:1.7.10-10.13.4.1614-1.7.10",
      "filePath":"forge-universal.jar","minecraft":"1.7.10","welcome":"hi"},
      "versionInfo":{"id":"1.7.10-Forge","inheritsFrom":"1.7.10","libraries":[]}})";
  auto r = read({{"install_profile.json", legacy}, {"forge-universal.jar", "u"}});
  ASSERT_TRUE(r) << r.error().to_string();
  // The absent profile marks the legacy form for later steps: without one the install step runs no
  // processors.
  EXPECT_FALSE(r->profile);
  EXPECT_EQ(r->version.id, "1.7.10-Forge");
  // Only the dots of the group turn into slashes; the version keeps its own, both in the folder
  // and in the file name.
  EXPECT_EQ(r->files,
            (std::map<std::string, std::string>{
                {"net/minecraftforge/forge/1.7.10-10.13.4.1614-1.7.10/forge-1.7.10-10.13.4.1614-1.7.10.jar",
                 "forge-universal.jar"}}));

  // The entry named by `filePath` may be missing from the jar: reading succeeds and simply lists
  // no carried file.
  auto absent = read({{"install_profile.json", legacy}});
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->files.empty());

  // The coordinate has two parts and lacks a version. Entry `f` is missing too, which would be
  // tolerated, so the error has to come from the path.
  auto bad = read({{"install_profile.json", R"({"install":{"path":"net.minecraftforge:forge","filePath":"f"},
                                                 "versionInfo":{"id":"x"}})"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().get<core::InvalidDataError>()->reason, "bad path net.minecraftforge:forge");
  // `filePath` has no default in the legacy form, so leaving it out makes the document malformed.
  auto no_file_path = read({{"install_profile.json", R"({"install":{"path":"a:b:c"},"versionInfo":{"id":"x"}})"}});
  EXPECT_TRUE(no_file_path.error().is<core::JsonError>());
}

TEST(InstallerJar, OpeningFailures) {
  varu::testing::TempDir dir;
  auto missing = read_installer_jar(dir / "none.jar");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<core::IoError>());

  const auto text = dir.write("text.jar", "not a zip at all");
  auto not_zip = read_installer_jar(text);
  ASSERT_FALSE(not_zip);
  // Something that opens but isn't an archive counts as bad data and names the jar, unlike a file
  // that can't be opened at all.
  EXPECT_EQ(not_zip.error().get<core::InvalidDataError>()->what, text.string());

  // This is a valid zip without a profile, so the failure is about the installer's contents and
  // not about the archive.
  const auto jar = dir / "empty.jar";
  game::testing::write_zip(jar, {{"readme.txt", "hi"}});
  auto no_profile = read_installer_jar(jar);
  ASSERT_FALSE(no_profile);
  const auto* area = no_profile.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->said.code, "loader_installer_broken");
  EXPECT_EQ(area->said.english, "The loader's installer is incomplete.");
  EXPECT_TRUE(area->detail->starts_with("install_profile.json: ")) << *area->detail;

  const auto damaged = dir / "damaged.jar";
  // The text is valid JSON behind 4000 spaces, so if reading fails, the damage to the entry's
  // bytes is the cause.
  game::testing::write_zip(damaged, {{"install_profile.json", std::string(4000, ' ') + "{}"}});
  game::testing::damage_first_entry(damaged);
  auto unreadable = read_installer_jar(damaged);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().is<core::IoError>()) << unreadable.error().to_string();
}

// The sizes an archive declares come from outside: one claiming far more
// than any installer entry is refused before any memory is taken for it,
// whether it is read as the profile or as any other entry.
TEST(InstallerJar, DeclaredSizesDontDecideTheMemory) {
  varu::testing::TempDir dir;
  // The first claim is 2^62 bytes. The second is 256 MiB plus one, 268435457, a single byte over
  // the limit of 268435456 that the error message names, so it pins the exact boundary.
  struct Case {
    std::uint64_t declared;
    bool refused;
  } cases[] = {{std::uint64_t{1} << 62, true}, {(std::uint64_t{256} << 20) + 1, true}, {2, false}};
  for (const auto& c : cases) {
    const auto jar = dir / "claims.jar";
    game::testing::write_zip_declaring(jar, "install_profile.json", "{}", c.declared);
    auto archive = ZipArchive::open(jar);
    ASSERT_TRUE(archive) << archive.error().to_string();
    auto entry = read_installer_entry(*archive, "install_profile.json");
    if (c.refused) {
      ASSERT_FALSE(entry) << c.declared;
      ASSERT_TRUE(entry.error().is<core::IoError>()) << entry.error().to_string();
      EXPECT_NE(entry.error().to_string().find("larger than 268435456 bytes"), std::string::npos)
          << entry.error().to_string();
      // The whole-jar reader has to refuse as well, which shows that the limit also holds on the
      // path that installs use.
      EXPECT_FALSE(read_installer_jar(jar)) << c.declared;
    } else {
      // A small false claim is caught by the reader itself.
      EXPECT_FALSE(entry && *entry != "{}") << c.declared;
    }
  }
}

TEST(SecureLibraryUrl, UpgradesOnlyKnownMavenHosts) {
  const auto endpoints = core::Endpoints::builtin();
  // The host is matched whole and without regard to case, and its spelling is kept. A longer host
  // that merely begins with a known name doesn't match, nor does one with an explicit port.
  // Unknown hosts, https URLs and the empty string come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"http://maven.minecraftforge.net/a.jar", "https://maven.minecraftforge.net/a.jar"},
      {"http://files.minecraftforge.net/maven/", "https://files.minecraftforge.net/maven/"},
      {"http://Libraries.Minecraft.net/", "https://Libraries.Minecraft.net/"},
      {"http://maven.neoforged.net/releases/x", "https://maven.neoforged.net/releases/x"},
      {"http://maven.minecraftforge.net.evil.example/a", "http://maven.minecraftforge.net.evil.example/a"},
      {"http://maven.minecraftforge.net:8080/a", "http://maven.minecraftforge.net:8080/a"},
      {"http://repo.example.org/maven/", "http://repo.example.org/maven/"},
      {"https://maven.minecraftforge.net/a", "https://maven.minecraftforge.net/a"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(secure_library_url(in, endpoints), out) << in;
}

}  // namespace
}  // namespace varu::game::forge
