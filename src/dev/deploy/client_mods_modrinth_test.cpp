// A workspace's Modrinth client mods put into a launcher instance through
// the dev host's game services, over the loopback Modrinth and its file
// host: a jar added by hand is recognised by its hash, a dry run says what
// would change and writes no mod file, an install brings the project's
// required dependency, and Modrinth's refusals end the call as they are.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "core/command_error.h"
#include "dev/deploy/client_mods.h"
#include "dev/deploy/deploy_test_support.h"
#include "dev/manager/registry_sync.h"
#include "dev/templates/template_test_support.h"
#include "dev/workspace/workspace_services.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using content::testing::FakeVersion;
using nlohmann::json;
using varu::testing::TempDir;

class ModrinthClientMods : public testing::TemplateRigTest {
 protected:
  fs::path ws = rig.dir / "ws";
  fs::path mods = rig.paths.instance_dir("main") / "minecraft" / "mods";
  std::unique_ptr<DevManager> manager;

  // The workspace with `entries` as its client mods, registered with a
  // manager whose game services are the host's, and a Fabric 1.21.4
  // instance "main" beside it.
  void open(const std::string& entries) {
    fs::create_directories(ws);
    std::ofstream(ws / "varu-dev.yml") << "version: 1\nid: ws\nclients:\n  mods: " << entries << "\n";
    fs::create_directories(mods);
    std::ofstream(rig.paths.instance_dir("main") / "instance.json")
        << R"J({"gameVersion": "1.21.4", "loader": {"kind": "fabric"}})J";
    auto opened =
        DevManager::open(rig.paths.root / "dev", with_workspaces({.game = host_game_services(rig_game_options())}));
    ASSERT_TRUE(opened) << opened.error().to_string();
    manager = std::move(*opened);
    ASSERT_TRUE(update_dev_settings(*manager, nlohmann::ordered_json{{"workspaces", {ws.string()}}}));
    sync_servers(*manager, true);
  }

  // A Fabric 1.21.4 version of `project` whose one file is `file`.
  FakeVersion version(const std::string& id, const std::string& project, const std::string& file,
                      const std::string& bytes, const std::string& date) {
    FakeVersion v{.id = id, .project = project, .game_versions = {"1.21.4"}, .date = date};
    v.files = {cdn.serve({.filename = file, .bytes = bytes})};
    return v;
  }
  std::string jar(const std::string& mod_id, const std::string& version) {
    return content::testing::jar_bytes(rig.dir / ("scratch-" + mod_id + version + ".jar"),
                                       {{"fabric.mod.json", content::testing::fabric_mod_json(mod_id, version)}});
  }
  void project(const std::string& id, const std::string& slug) {
    fake_.add_project(id, slug, json{{"id", id}, {"slug", slug}, {"title", slug}, {"project_type", "mod"}}.dump());
  }

  // The answer as JSON, or the failure as "code: message".
  std::string install(bool dry_run) {
    auto r = install_client_mods(*manager, std::nullopt, {.instance = "main", .dry_run = dry_run});
    if (!r) return core::error_code(r.error()) + ": " + core::error_user_message(r.error());
    return write_mods_install_result(*r).dump();
  }
  std::set<std::string> mod_files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(mods)) out.insert(e.path().filename().string());
    return out;
  }
};

TEST_F(ModrinthClientMods, AHandAddedJarIsKnownAndTheNewestVersionReplacesItWithItsDependency) {
  const std::string first = jar("sodium", "0.6.0");
  project("P_SOD", "sodium");
  project("P_API", "fabric-api");
  const FakeVersion s1 = version("S1", "P_SOD", "sodium-0.6.0.jar", first, "2024-01-01T00:00:00Z");
  fake_.add_version("S1", s1.json(), {core::sha1_hex(first)});
  // The newest version needs Fabric API.
  const std::string newest = jar("sodium", "0.6.1");
  FakeVersion s2 = version("S2", "P_SOD", "sodium-0.6.1.jar", newest, "2024-06-01T00:00:00Z");
  s2.dependencies = {content::testing::required_project("P_API")};
  content::testing::serve_versions(fake_, "P_SOD", {s2, s1});
  content::testing::serve_versions(
      fake_, "P_API", {version("A1", "P_API", "fabric-api-0.1.jar", jar("fabric-api", "0.1"), "2024-05-01T00:00:00Z")});
  ASSERT_NO_FATAL_FAILURE(open(R"J([mods/hud.jar, {modrinth: sodium}])J"));
  deploy_testing::fabric_jar(ws / "mods/hud.jar", "hud");
  // The player put the older version in by hand, under a name of their own.
  std::ofstream(mods / "sodium-mine.jar", std::ios::binary) << first;

  // Known by its hash, so the newest version would take its place.
  const auto before = mod_files();
  EXPECT_EQ(install(true),
            R"J({"workspace":"ws","instance":"main","minecraft":"1.21.4","dryRun":true,"mods":[)J"
            R"J({"entry":"mods/hud.jar","change":"added","files":["hud.jar"],"removed":[]},)J"
            R"J({"entry":"modrinth:sodium","change":"replaced","files":["sodium-0.6.1.jar"],)J"
            R"J("removed":["sodium-mine.jar"]}],"running":false,"lines":["mods/hud.jar: would be added hud.jar",)J"
            R"J("modrinth:sodium: would be replaced sodium-mine.jar with sodium-0.6.1.jar"]})J");
  EXPECT_GE(fake_.count("/v2/version_files"), 1u);
  EXPECT_EQ(mod_files(), before) << "a dry run changes no mod file";

  const json done = json::parse(install(false));
  ASSERT_TRUE(done.contains("mods")) << done.dump();
  EXPECT_EQ(done["mods"][0]["change"], "added");
  EXPECT_EQ(done["mods"][1], json::parse(R"J({"entry":"modrinth:sodium","change":"replaced",)J"
                                         R"J("files":["sodium-0.6.1.jar","fabric-api-0.1.jar"],)J"
                                         R"J("removed":["sodium-mine.jar"]})J"))
      << done.dump();
  EXPECT_EQ(done["lines"][1], "modrinth:sodium: replaced sodium-mine.jar with sodium-0.6.1.jar, fabric-api-0.1.jar");
  const auto now = mod_files();
  for (const char* f : {"hud.jar", "sodium-0.6.1.jar", "fabric-api-0.1.jar"}) EXPECT_TRUE(now.contains(f)) << f;
  EXPECT_FALSE(now.contains("sodium-mine.jar"));
  EXPECT_EQ(TempDir::read(mods / "sodium-0.6.1.jar"), newest);

  // Again: everything is there.
  const json again = json::parse(install(false));
  EXPECT_EQ(again["mods"][1], json::parse(R"J({"entry":"modrinth:sodium","change":"kept",)J"
                                          R"J("files":["sodium-0.6.1.jar"],"removed":[]})J"))
      << again.dump();
  EXPECT_EQ(again["lines"], json::parse(R"J(["mods/hud.jar: kept hud.jar (already there)",)J"
                                        R"J("modrinth:sodium: kept sodium-0.6.1.jar (already there)"])J"));
}

TEST_F(ModrinthClientMods, ModrinthsRefusalsEndTheCallAndWhatWasPlacedStays) {
  project("P_OLD", "oldmod");
  FakeVersion old{.id = "O1", .project = "P_OLD", .game_versions = {"1.20.1"}};
  old.files = {cdn.serve({.filename = "oldmod.jar", .bytes = jar("oldmod", "1")})};
  content::testing::serve_versions(fake_, "P_OLD", {old});
  ASSERT_NO_FATAL_FAILURE(open(R"J([mods/hud.jar, {modrinth: oldmod}])J"));
  deploy_testing::fabric_jar(ws / "mods/hud.jar", "hud");

  EXPECT_EQ(install(true), "content_no_compatible_version: oldmod has no version for Minecraft 1.21.4 with Fabric yet.");
  EXPECT_TRUE(fs::is_empty(mods));
  // The install's own refusal passes through; the local jar placed before it stays.
  EXPECT_EQ(install(false), "content_no_compatible_version: oldmod has no version for Minecraft 1.21.4 with Fabric yet.");
  EXPECT_EQ(mod_files(), (std::set<std::string>{"hud.jar"}));

  std::ofstream(ws / "varu-dev.yml") << "version: 1\nid: ws\nclients:\n  mods: [{modrinth: nothing-here}]\n";
  sync_servers(*manager, true);
  EXPECT_EQ(install(true), "not_found: The Modrinth project \"nothing-here\" wasn't found.");
  EXPECT_EQ(mod_files(), (std::set<std::string>{"hud.jar"}));
}

}  // namespace
}  // namespace varu::dev
