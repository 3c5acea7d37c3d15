/*
 * Runs the installer stage against a fake loader server and a temporary store, then checks what it
 * returned, how many requests it made and whether the jar stayed in the store. `Stage` wires the
 * input to that rig and builds small installer jars, whose bytes a test publishes with a digest of
 * its choice before calling `run`. The last test needs no server: it hands the libraries of a
 * parsed version document straight to `mark_installer_libraries`.
 */
#include "game/install/installer_stage.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/task.h"
#include "core/util/hash.h"
#include "game/meta/version_json_read.h"
#include "game/zip_test_support.h"
#include "tests/support/fake_install.h"
#include "tests/support/fake_loaders.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPath = "/forge/net/minecraftforge/forge/1.20.1-47.1.0/forge-1.20.1-47.1.0-installer.jar";

// `input` holds pointers into `rig` of the same object, so a Stage has to stay where it was
// constructed; a copy's pointers would still lead to the first one.
struct Stage {
  varu::testing::InstallRig rig;
  varu::testing::FakeLoaders loaders;
  InstallerStageInput input;

  Stage() {
    rig.services.loaders.forge_maven = loaders.forge_maven();
    input.paths = &rig.paths;
    input.downloader = &rig.downloader;
    input.sources = &rig.services.local;
    input.loaders = &rig.services.loaders;
    input.game_version = "1.20.1";
    input.loader_version = "47.1.0";
    input.entry = forge::ForgeVersionEntry{"47.1.0", "1.20.1-47.1.0", "net.minecraftforge", "forge"};
  }
  // A legacy-form installer: its profile embeds the version document.
  std::string jar(std::string_view inherits) {
    // `inherits` ends up in "inheritsFrom", which is what makes a jar belong to 1.20.1 or, below,
    // to 1.19.4. The jar comes back as bytes, so a later call doesn't change an earlier result.
    nlohmann::ordered_json profile = {
        {"install", {{"path", "net.minecraftforge:forge:1.20.1-47.1.0"}, {"filePath", "forge-universal.jar"}}},
        {"versionInfo", {{"id", "1.20.1-forge-47.1.0"}, {"inheritsFrom", inherits}, {"libraries", nlohmann::ordered_json::array()}}}};
    auto file = rig.dir / "installer.jar";
    game::testing::write_zip(file, {{"install_profile.json", profile.dump()}, {"forge-universal.jar", "u"}});
    return varu::testing::TempDir::read(file);
  }
  fs::path store_path() const {
    // Cuts "/forge/" with both its slashes: joining a path that begins with a slash would discard
    // the libraries folder on the left.
    return rig.paths.libraries_dir() / std::string_view(kPath).substr(std::string_view("/forge/").size());
  }
  core::Result<ReadInstaller> run() {
    return run_installer_stage(input, core::create_detached_task("install").handle);
  }
};

std::string code(const core::CoreError& e) {
  const auto* area = e.get<core::AreaError>();
  // Any other kind of error gives its full text, so a failed comparison shows what really
  // happened.
  return area ? area->said.code : e.to_string();
}

TEST(InstallerStage, DownloadsChecksAndReusesTheInstaller) {
  Stage s;
  const std::string bytes = s.jar("1.20.1");
  s.loaders.maven_file(kPath, bytes, core::sha1_hex(bytes));
  auto r = s.run();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->sha1, core::sha1_hex(bytes));
  EXPECT_EQ(r->contents.version.id, "1.20.1-forge-47.1.0");
  EXPECT_TRUE(fs::exists(s.store_path()));

  // The request count so far is the baseline: an equal count after the second run proves that
  // nothing at all was asked for.
  const auto asked = s.loaders.paths().size();
  ASSERT_TRUE(s.run());
  EXPECT_EQ(s.loaders.paths().size(), asked);  // reused, no side file either
  s.input.repair = true;
  ASSERT_TRUE(s.run());
  EXPECT_GT(s.loaders.paths().size(), asked);  // a repair fetches it again
}

TEST(InstallerStage, BrokenOrForeignInstallers) {
  Stage s;
  // A side file that disagrees: the download fails and nothing stays.
  const std::string good = s.jar("1.20.1");
  // Well formed as a SHA-1 but not this jar's, so the run gets as far as comparing digests.
  s.loaders.maven_file(kPath, good, std::string(40, '0'));
  auto r = s.run();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<core::HashMismatchError>()) << r.error().to_string();
  EXPECT_FALSE(fs::exists(s.store_path()));

  // Not an archive: deleted, so the next install downloads it again.
  s.loaders.maven_file(kPath, "not a zip", core::sha1_hex("not a zip"));
  // The previous run left no file in the store, so this one downloads the newly published body.
  // Its digest matches, which leaves reading the archive as the step that fails.
  r = s.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "loader_installer_broken");
  EXPECT_EQ(r.error().get<core::AreaError>()->said.english, "The Forge 47.1.0 installer can't be read.");
  EXPECT_FALSE(fs::exists(s.store_path()));

  // For another Minecraft version: refused and kept.
  const std::string foreign = s.jar("1.19.4");
  s.loaders.maven_file(kPath, foreign, core::sha1_hex(foreign));
  r = s.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "loader_installer_broken");
  EXPECT_EQ(r.error().get<core::AreaError>()->detail, "it installs Some(\"1.19.4\")");
  EXPECT_TRUE(fs::exists(s.store_path()));
}

TEST(InstallerStage, CarriedLibrariesBecomeLocalOnly) {
  auto v = parse_version_json(
      R"({"id":"x","libraries":[{"name":"a.b:c:1.0","url":"https://maven.test/","sha1":"ff","size":9},{"name":"d:e:2.0"},{"name":"bad"}]})",
      "test");
  ASSERT_TRUE(v);
  std::map<std::string, forge::CarriedFile> carried{{"a/b/c/1.0/c-1.0.jar", {std::string(40, 'a'), 5}}};
  // A copy is marked, so `v` keeps the original entries to compare the untouched ones with.
  auto libs = v->libraries;
  mark_installer_libraries(libs, carried);
  ASSERT_TRUE(libs[0].downloads && libs[0].downloads->artifact);
  EXPECT_EQ(libs[0].downloads->artifact->url, "");
  EXPECT_EQ(libs[0].downloads->artifact->size, 5u);
  EXPECT_EQ(libs[0].downloads->artifact->sha1, std::string(40, 'a'));
  // The entry's own url, sha1 and size (9) have to go as well, or they would contradict the
  // carried file's size of 5.
  EXPECT_FALSE(libs[0].url || libs[0].sha1 || libs[0].size);
  EXPECT_EQ(libs[1], v->libraries[1]);
  EXPECT_EQ(libs[2], v->libraries[2]);
}

}  // namespace
}  // namespace varu::game
