/*
 * Checks the look-ups on lists put straight into a manager, so no manifest is read from disk for
 * them. One table runs each list and id through the pick, which covers the search by id as well; a
 * second test checks who owns the workspace that is handed out.
 */
#include "dev/workspace/workspace_registry.h"
#include "dev/workspace/workspace_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_error.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;

// The folder needn't exist, because the entry is handed to the manager already loaded.
WorkspaceEntry loaded_entry(const std::string& id) {
  LoadedWorkspace w;
  w.id = id;
  w.name = id;
  w.folder = "/w/" + id;
  return WorkspaceEntry{.root = w.folder, .manifest = std::make_shared<const LoadedWorkspace>(w)};
}

// An entry whose manifest holds text instead of a workspace is what the look-ups take for a failed
// one.
WorkspaceEntry failed_entry(const std::string& folder) {
  return WorkspaceEntry{.root = folder, .manifest = std::string("No varu-dev.yml in " + folder + ".")};
}

std::string outcome(const core::Result<WorkspaceHandle>& r) {
  if (r) return "found " + (*r)->id;
  return core::error_code(r.error()) + ": " + core::error_user_message(r.error());
}

TEST(WorkspaceRegistry, FindsAndPicksOnlyLoadedWorkspaces) {
  struct Case {
    std::vector<WorkspaceEntry> list;
    std::optional<std::string> id;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{failed_entry("/w/broken"), loaded_entry("shop")}, std::nullopt, "found shop"},
      {{failed_entry("/w/broken"), loaded_entry("shop")}, "shop", "found shop"},
      {{failed_entry("/w/broken")},
       std::nullopt,
       "dev_no_workspace: No workspace is registered: `varu dev workspace add <folder>`."},
      // The failed entry's listing shows "broken" as its id, but it takes no part.
      {{failed_entry("/w/broken"), loaded_entry("shop")}, "broken",
       "dev_unknown_workspace: There's no workspace \"broken\"."},
      {{loaded_entry("shop")}, "Shop", "dev_unknown_workspace: There's no workspace \"Shop\"."},
      {{loaded_entry("api"), failed_entry("/w/x"), loaded_entry("web")},
       std::nullopt,
       "invalid_input: Several workspaces are registered: say which (api, web)."},
      {{loaded_entry("api"), loaded_entry("web")}, "web", "found web"},
      {{}, std::nullopt, "dev_no_workspace: No workspace is registered: `varu dev workspace add <folder>`."},
  };
  TempDir dir;
  auto manager = DevManager::open(dir / "dev", with_workspaces({}));
  ASSERT_TRUE(manager);
  for (const auto& c : cases) {
    (*manager)->replace_workspaces(c.list);
    // The replaced list is the only state carried between cases, so each one starts from its own
    // entries alone.
    EXPECT_EQ(outcome(pick_workspace(**manager, c.id)), c.want) << c.id.value_or("(none)");
  }
}

TEST(WorkspaceRegistry, HandsOutTheSharedWorkspace) {
  TempDir dir;
  auto manager = DevManager::open(dir / "dev", with_workspaces({}));
  ASSERT_TRUE(manager);
  auto entry = loaded_entry("shop");
  // Taken before the entry is copied into the manager. Finding the same address later shows that
  // the workspace itself is shared and not copied.
  const auto* held = std::get<WorkspaceHandle>(entry.manifest).get();
  (*manager)->replace_workspaces({entry});
  auto found = find_workspace(**manager, "shop");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get(), held);
  // The handle outlives the list it came from.
  (*manager)->replace_workspaces({});
  // The manager's list is empty by now, so the handle has to keep the workspace alive by itself.
  EXPECT_EQ((*found)->id, "shop");
}

}  // namespace
}  // namespace varu::dev
