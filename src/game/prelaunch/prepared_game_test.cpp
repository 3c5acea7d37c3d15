/*
 * Runs `prepare_installed_game` and its helpers against a small install on disk with scripted Java
 * binaries. The fixture supplies a usable instance, and a test then changes one thing about it and
 * looks at which of three outcomes follows: launch inputs, an empty optional for "not installed",
 * or an error. Because the result is an optional inside a Result, tests assert the outer layer
 * first and the inner one after it. The last tests call the class path and Java checks directly
 * with hand-made versions.
 */
#include "game/prelaunch/prepared_game.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/command_error.h"
#include "game/prelaunch/prepare_test_support.h"
#include "game/processed_record.h"

namespace varu::game {
namespace {

using testing::InstalledFixture;
using testing::kLibPath;
namespace fs = std::filesystem;

// `prepare` passes the fixture's current `config`, so a test changes that field or the files and
// calls it again; the game object itself stays the same.
class PrepareTest : public InstalledFixture {
 public:
  std::shared_ptr<Game> game = Game::create(GameOptions{.paths = paths});
  core::Result<std::optional<PreparedGame>> prepare() {
    return prepare_installed_game(*game, *probes, "inst", config);
  }
};

// The recorded runtime supplies path, architecture and major, and the final zero proves that the
// launch inputs were made without starting its binary.
TEST_F(PrepareTest, RecordedRuntimeGivesTheLaunchInputsWithoutRunningJava) {
  auto prepared = prepare();
  ASSERT_TRUE(prepared) << prepared.error().to_string();
  ASSERT_TRUE(*prepared);
  const PreparedGame& g = **prepared;
  EXPECT_EQ(g.version.id, "1.21.1");
  EXPECT_EQ(g.stamp, stamp);
  EXPECT_EQ(g.java, (PreparedJava{runtime_dir / "bin/java", "x86_64", 21, true}));
  EXPECT_EQ(g.rule_context.os_arch, "x86_64");
  // The library comes first and the game jar last, the order the size list in the checklist relies
  // on.
  EXPECT_EQ(g.class_path, (std::vector<fs::path>{paths.libraries_dir() / kLibPath,
                                                 paths.version_jar_path("1.21.1")}));
  EXPECT_EQ(g.log_config, paths.log_configs_dir() / "client-1.21.2.xml");
  EXPECT_EQ(varu::testing::fake_java_runs(runtime_dir), 0);
}

// Covers changes that must give an empty optional and not an error, so that the caller goes on to
// install.
TEST_F(PrepareTest, AnythingAnInstallWouldCureAnswersNotInstalled) {
  struct Case {
    const char* what;
    std::function<void(PrepareTest&)> change;
  };
  const std::vector<Case> cases{
      {"fabric without a loader version",
       [](PrepareTest& t) { t.config.loader = {Loader::Fabric, std::nullopt}; }},
      {"stamp made for another loader version",
       [](PrepareTest& t) {
         // The config asks for 0.16.10 while the stamp names 0.16.9, so the keys differ although
         // both are Fabric on the same game version.
         t.config.loader = {Loader::Fabric, "0.16.10"};
         t.stamp.key = "1.21.1|fabric|0.16.9";
         t.write_stamp();
       }},
      {"game version changed since the install", [](PrepareTest& t) { t.config.game_version = "1.21.2"; }},
      {"no stamp", [](PrepareTest& t) { fs::remove(install_stamp_path(t.paths, "inst")); }},
      {"version.json not valid", [](PrepareTest& t) { t.write_version("{\"id\":"); }},
      {"version.json missing", [](PrepareTest& t) { fs::remove(instance_version_json_path(t.paths, "inst")); }},
      {"runtime folder gone", [](PrepareTest& t) { fs::remove_all(t.runtime_dir); }},
      {"managed java binary deleted", [](PrepareTest& t) { fs::remove(t.runtime_dir / "bin/java"); }},
      {"stamp without runtime and no configured java",
       [](PrepareTest& t) {
         // With no recorded runtime and no configured path, neither branch that chooses a Java
         // applies.
         t.stamp.java.runtime.reset();
         t.write_stamp();
       }},
      {"library deleted", [](PrepareTest& t) { fs::remove(t.paths.libraries_dir() / kLibPath); }},
      {"library shortened", [](PrepareTest& t) { t.write_file(t.paths.libraries_dir() / kLibPath, "li"); }},
      {"library replaced by a folder",
       [](PrepareTest& t) {
         // The path still exists after this, so a check for mere existence would pass; the entry
         // has to be a regular file.
         fs::remove(t.paths.libraries_dir() / kLibPath);
         fs::create_directories(t.paths.libraries_dir() / kLibPath);
       }},
      {"game jar shortened", [](PrepareTest& t) { t.write_file(t.paths.version_jar_path("1.21.1"), "gam"); }},
      {"natives marker deleted",
       [](PrepareTest& t) { fs::remove(t.paths.store_natives_dir("1.21.1") / ".varu-natives"); }},
      {"logging configuration deleted",
       [](PrepareTest& t) { fs::remove(t.paths.log_configs_dir() / "client-1.21.2.xml"); }},
      {"forge install without its processed record",
       [](PrepareTest& t) {
         // Config and stamp are changed together so their keys agree, which leaves the missing
         // processed.json as the reason for the answer.
         t.config.loader = {Loader::Forge, "52.0.1"};
         t.stamp.key = "1.21.1|forge|52.0.1";
         t.write_stamp();
       }},
      {"configured java of another architecture",
       [](PrepareTest& t) {
         // Major 21 meets the version's need, so this Java passes the version check and is turned
         // down for its architecture alone.
         t.config.settings.java_path = varu::testing::write_fake_java(
                                          t.dir / "arm", {.spec_version = "21", .os_arch = "aarch64"})
                                          .string();
       }},
  };
  for (const auto& c : cases) {
    // A fresh install for every case, usable before the change.
    fs::remove_all(dir / "store");
    fs::remove_all(dir / "instances");
    fs::remove_all(dir / "java");
    // Config and stamp live in the fixture and keep the previous case's change, so they are reset
    // before `SetUp` writes the install again.
    config = InstanceConfig{};
    stamp = InstallStamp{};
    SetUp();
    auto before = prepare();
    // Without this check a broken fixture would make the case pass for the wrong reason.
    ASSERT_TRUE(before && *before) << c.what;
    c.change(*this);
    auto prepared = prepare();
    // An error here would also lack launch inputs, so the outer result must succeed before the
    // empty optional counts.
    ASSERT_TRUE(prepared) << c.what << ": " << prepared.error().to_string();
    EXPECT_FALSE(*prepared) << c.what;
    TearDown();
  }
}

TEST_F(PrepareTest, ForgeInstallNeedsItsProcessedRecordFiles) {
  config.loader = {Loader::Forge, "52.0.1"};
  stamp.key = "1.21.1|forge|52.0.1";
  write_stamp();
  dir.write("store/libraries/net/forge/made.jar", "made");
  // The size 4 matches the text "made", but "00" is no digest of it; the launch check accepts the
  // file, which shows that it goes by size and presence.
  ProcessedRecord record{1, "ab", {{"net/forge/made.jar", "00", 4}}, "2026-01-01T00:00:00Z"};
  write_file(processed_record_path(paths, "1.21.1"), *processed_record_json(record));
  auto prepared = prepare();
  ASSERT_TRUE(prepared);
  EXPECT_TRUE(*prepared);  // the recorded file's content is not hashed
  // The record itself stays in place, so the answer changes because of the file it lists.
  fs::remove(paths.libraries_dir() / "net/forge/made.jar");
  prepared = prepare();
  ASSERT_TRUE(prepared);
  EXPECT_FALSE(*prepared);
}

// Three outcomes for a configured Java: too old is an error, broken is an error, and newer than
// needed is accepted.
TEST_F(PrepareTest, ConfiguredJavaIsCheckedAgainstTheVersion) {
  const fs::path java17 = varu::testing::write_fake_java(dir / "j17", {.spec_version = "17"});
  const fs::path java25 = varu::testing::write_fake_java(dir / "j25", {.spec_version = "25"});
  const fs::path broken = varu::testing::write_fake_java(dir / "bad", {.exit_code = 1, .raw_stderr = "boom"});

  config.settings.java_path = java17.string();
  auto old = prepare();
  ASSERT_FALSE(old);
  EXPECT_EQ(core::error_code(old.error()), "java_too_old");
  const auto* area = old.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr);
  // The parameters are compared as an ordered list, so their order and their types, text or 64-bit
  // integer, are part of what is tested.
  EXPECT_EQ(area->said.params, (core::Params{{"path", java17.string()},
                                             {"found", std::int64_t{17}},
                                             {"minecraft", std::string("1.21.1")},
                                             {"needed", std::int64_t{21}}}));

  config.settings.java_path = broken.string();
  auto bad = prepare();
  ASSERT_FALSE(bad);
  EXPECT_EQ(core::error_code(bad.error()), "java_broken");
  EXPECT_NE(core::error_user_message(bad.error()).find(broken.string()), std::string::npos);

  // Blank javaPath falls through to the settings' override for the major.
  config.settings.java_path = "   ";
  // Overrides are keyed by the major the version needs, here 21, while the Java found there may be
  // newer, here 25.
  auto overridden = Game::create(GameOptions{.paths = paths, .settings = [&] {
                                               core::Settings s;
                                               s.java_overrides[21] = java25.string();
                                               return s;
                                             }});
  auto with_override = prepare_installed_game(*overridden, *probes, "inst", config);
  ASSERT_TRUE(with_override) << with_override.error().to_string();
  ASSERT_TRUE(*with_override);
  // The last value is false because this Java was configured and not taken from the launcher's
  // runtimes.
  EXPECT_EQ((*with_override)->java, (PreparedJava{java25, "x86_64", 25, false}));
  EXPECT_EQ(log(), "");  // no Java 8 warning for a Java 21 version
}

TEST_F(PrepareTest, AnUnsafeClassPathEntryIsAnError) {
  // Swaps the library path inside the JSON text for one that climbs out of the libraries folder;
  // stamp and key stay valid, so preparation gets as far as the class path.
  write_version(version_json().replace(version_json().find(kLibPath), kLibPath.size(), "../../escape.jar"));
  auto prepared = prepare();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(core::error_code(prepared.error()), "invalid_input");
}

// With `jar` set to 1.21.1 the path uses that and not the longer `id`, as for a loader version
// that runs the plain game's jar.
TEST_F(PrepareTest, ClassPathEndsWithTheDocumentsJar) {
  VersionJson v;
  v.id = "fabric-loader-0.16.9-1.21.1";
  v.jar = "1.21.1";
  auto cp = class_path_files(paths, std::vector<std::string>{"a/b.jar"}, v);
  ASSERT_TRUE(cp);
  EXPECT_EQ(cp->back(), paths.root / "store/versions/1.21.1/1.21.1.jar");
  EXPECT_FALSE(class_path_files(paths, std::vector<std::string>{"../x.jar"}, v));
}

TEST_F(PrepareTest, JavaEightVersionsWarnOnlyForNewerJava) {
  VersionJson legacy;
  legacy.id = "1.12.2";
  // A version that states no Java need falls back to the legacy component and major 8.
  const auto need = required_java_component(legacy);
  EXPECT_EQ(need, (JavaRequirement{"jre-legacy", 8}));
  // Java 8 reports its specification as "1.8", which must be read as major 8 and so gives no
  // warning.
  const fs::path java8 = varu::testing::write_fake_java(dir / "j8", {.spec_version = "1.8"});
  ASSERT_TRUE(check_java_for_version(*probes, java8, need, legacy));
  EXPECT_EQ(log(), "");
  const fs::path java17 = varu::testing::write_fake_java(dir / "j17", {.spec_version = "17"});
  // A newer Java for a Java 8 version still succeeds; the log line is the sole sign of the
  // mismatch.
  auto checked = check_java_for_version(*probes, java17, need, legacy);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->major, 17u);
  EXPECT_NE(log().find("Java 17 for a Java 8 version: old Forge and LWJGL 2 may break"), std::string::npos);
}

}  // namespace
}  // namespace varu::game
