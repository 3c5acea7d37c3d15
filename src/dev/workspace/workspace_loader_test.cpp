/*
 * Checks path comparison and whole scans on real temporary folders. The scan tests write
 * manifests, register their folders in a DevSettings and read the outcome at each folder's index,
 * since failed folders keep their place among the loaded ones.
 */
#include "dev/workspace/workspace_loader.h"

#include <gtest/gtest.h>

#include "dev/workspace/param_listing.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(WorkspaceLoader, PathsEqual) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  const std::string real = (dir / "real").string();
  EXPECT_TRUE(paths_equal(real, real + "/"));
  EXPECT_TRUE(paths_equal(real, (dir / "link").string()));
  EXPECT_TRUE(paths_equal(real, dir.path().string() + "//./real"));
  // Neither path exists, so both are compared as given; the extra slashes still don't count.
  EXPECT_TRUE(paths_equal("/no/such/a/", "/no/such//a"));
  EXPECT_FALSE(paths_equal("/no/such/a", "/no/such/b"));
  EXPECT_FALSE(paths_equal(real, (dir / "missing").string()));
}

TEST(WorkspaceLoader, LoadsEachRegisteredFolder) {
  TempDir dir;
  dir.write("shop/varu-dev.yml", "servers: {discover: 'servers/*'}\nparams: {m: {values: [b, a]}}\n");
  dir.write("shop/servers/lobby/server.properties", "server-port=25590\n");
  fs::create_directories(dir / "kept");
  // This one reads as YAML but has a pattern that isn't allowed, while the next has a value of the
  // wrong type, so two kinds of refusal are covered.
  dir.write("badglob/varu-dev.yml", "servers: {discover: 'a**'}\n");
  dir.write("badtype/varu-dev.yml", "id: shop2\nversion: 1,\n");
  DevSettings settings;
  settings.workspaces = {(dir / "shop").string(), (dir / "kept").string(), (dir / "missing").string(),
                         (dir / "badglob").string(), (dir / "badtype").string()};
  // The key ends in a slash and the registered folder doesn't, so the text is found only if the
  // two are compared as paths. The folder has no manifest of its own.
  settings.workspace_manifests[(dir / "kept").string() + "/"] = "id: from-settings\n";

  auto scans = ManifestWorkspaceLoader{}.scan_workspaces(settings, dir / "dev");
  ASSERT_EQ(scans.size(), 5u);
  const auto& shop = std::get<LoadedWorkspace>(scans[0].outcome);
  EXPECT_EQ(shop.id, "shop");
  ASSERT_EQ(scans[0].servers.size(), 1u);
  EXPECT_EQ(scans[0].servers[0].server.server_id, "lobby");
  EXPECT_EQ(scans[0].servers[0].facts.game_port, 25590);
  // Written as `[b, a]`, listed in sorted order.
  EXPECT_EQ(scans[0].param_values.at("m"), (std::vector<std::string>{"a", "b"}));

  const auto& kept = std::get<LoadedWorkspace>(scans[1].outcome);
  EXPECT_EQ(kept.id, "from-settings");
  EXPECT_TRUE(kept.from_settings);

  EXPECT_EQ(std::get<std::string>(scans[2].outcome), "No varu-dev.yml in " + (dir / "missing").string() + ".");
  EXPECT_EQ(scans[2].root, dir / "missing");
  EXPECT_TRUE(std::get<std::string>(scans[3].outcome).starts_with("varu-dev.yml isn't valid: servers.discover"));
  // A mistake's place comes with its text.
  EXPECT_EQ(std::get<std::string>(scans[4].outcome),
            "varu-dev.yml isn't valid: invalid type: string \"1,\", expected u32.");
  EXPECT_EQ(scans[4].error_params, (core::Params{{"key", std::string("version")},
                                                 {"line", std::int64_t{2}},
                                                 {"column", std::int64_t{1}},
                                                 {"problem", std::string("invalid type: string \"1,\", expected u32")},
                                                 {"expected", std::string("u32")}}));
  EXPECT_TRUE(scans[2].error_params.empty());
}

// The implicit project param lists what the deploy's pattern entries match
// (a file stands for its folder, a name once) beside the entries as written,
// both in the workspace listing and when its values are asked for.
TEST(WorkspaceLoader, DeployProjectPatternsListTheirFolders) {
  TempDir dir;
  dir.write("ws/varu-dev.yml", "deploy: {projects: ['plugins/*', './mods/*/gradlew', tools/x, 'none/*']}\n");
  fs::create_directories(dir / "ws" / "plugins" / "chat");
  fs::create_directories(dir / "ws" / "plugins" / "shop");
  dir.write("ws/mods/chat/gradlew", "");
  dir.write("ws/mods/minimap/gradlew", "");
  fs::create_directories(dir / "ws" / "tools" / "x");
  DevSettings settings;
  settings.workspaces = {(dir / "ws").string()};

  auto scans = ManifestWorkspaceLoader{}.scan_workspaces(settings, dir / "dev");
  ASSERT_EQ(scans.size(), 1u);
  const std::vector<std::string> want{"./mods/*/gradlew", "chat", "minimap", "none/*", "plugins/*", "shop", "tools/x"};
  EXPECT_EQ(scans[0].param_values.at("project"), want);
  const auto& ws = std::get<LoadedWorkspace>(scans[0].outcome);
  // Asked for directly, with a limit of five seconds, the values must equal those from the scan.
  const auto listed = param_values_of(ws, "project", std::chrono::seconds(5));
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, want);
}

}  // namespace
}  // namespace varu::dev
