/*
 * Checks the lookup against a bench manager holding one loaded workspace, a server linked to it
 * and a server without a link. The test shares the workspace object with the manager and edits it
 * near the end, so the checks that expect mods have to run before the list is cleared.
 */
#include "dev/spawn/workspace_mods.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "dev/host/server_list_test_support.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

TEST(SpawnWorkspaceMods, TheTargetsWorkspaceNamesItsMods) {
  ListBench b;
  const fs::path root = b.home / "ws";
  // The path entry "client" below resolves to this file, which lies in that folder's build/libs
  // and carries the asked version after the plus sign.
  b.home.write("ws/client/build/libs/demo-client-1.0+1.21.4.jar", "jar");
  auto workspace = std::make_shared<LoadedWorkspace>(LoadedWorkspace{.id = "demo", .name = "Demo", .folder = root});
  workspace->manifest.clients = ClientsSpec{.mods = {{ClientModSpec::Kind::Path, "client"},
                                                     {ClientModSpec::Kind::Modrinth, "sodium"},
                                                     {ClientModSpec::Kind::Modrinth, "lithium"}}};
  b.manager->replace_workspaces({WorkspaceEntry{.root = root, .manifest = workspace}});
  ServerConfig paper = ListBench::managed("demo-paper", 25590);
  paper.location = FolderLocation{.path = (root / "paper").string()};
  b.add(paper, WorkspaceLink{.workspace_id = "demo", .server_id = "paper", .name = "Paper", .folder = root / "paper"});
  b.add(ListBench::managed("plain", 25591));

  auto mods = workspace_client_mods(*b.manager, std::string("demo-paper"), "1.21.4");
  ASSERT_TRUE(mods) << mods.error().to_string();
  // Two layers are checked in turn: the call succeeded, then the optional inside it holds a value.
  ASSERT_TRUE(*mods);
  EXPECT_EQ((*mods)->workspace_id, "demo");
  EXPECT_EQ((*mods)->workspace_name, "Demo");
  EXPECT_EQ((*mods)->jar_paths, (std::vector<fs::path>{root / "client/build/libs/demo-client-1.0+1.21.4.jar"}));
  EXPECT_EQ((*mods)->modrinth, (std::vector<std::string>{"sodium", "lithium"}));

  // Another version has no jar: the spawn stops there.
  auto other = workspace_client_mods(*b.manager, std::string("demo-paper"), "1.21.5");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().get<core::AreaError>()->said.code, "dev_client_mod_missing");

  // No workspace, no server, an outside address: nothing to add.
  EXPECT_FALSE(*workspace_client_mods(*b.manager, std::string("plain"), "1.21.4"));
  // The star opens the result, so these calls must succeed and hold no value.
  EXPECT_FALSE(*workspace_client_mods(*b.manager, std::string("gone"), "1.21.4"));
  EXPECT_FALSE(*workspace_client_mods(*b.manager, std::nullopt, "1.21.4"));
  // The manager's entry points at this same object, so the next call sees the cleared list without
  // another replace_workspaces.
  workspace->manifest.clients->mods.clear();
  EXPECT_FALSE(*workspace_client_mods(*b.manager, std::string("demo-paper"), "1.21.4"));
}

}  // namespace
}  // namespace varu::dev
