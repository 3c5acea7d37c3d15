/*
 * Builds the view of a workspace's settings from three sources: its manifest, the values kept in
 * the dev settings and the pending keys of its state file. The listing entry point syncs and picks
 * first.
 */
#include "dev/workspace/settings_listing.h"

#include "dev/manager/registry_sync.h"
#include "dev/workspace/workspace_registry.h"
#include "dev/workspace/workspace_state.h"

namespace varu::dev {

SettingsView workspace_settings_view_of(const DevManager& manager, const LoadedWorkspace& workspace, bool reveal) {
  // Only this workspace's values are copied out; the block drops the settings snapshot before the
  // state is read.
  std::map<std::string, std::string> kept;
  {
    const DevSettings settings = dev_settings_snapshot(manager);
    if (auto it = settings.workspace_settings.find(workspace.id); it != settings.workspace_settings.end())
      kept = it->second;
  }
  return list_workspace_settings(workspace, kept, read_workspace_state(manager, workspace.id).pending, reveal);
}

core::Result<SettingsView> workspace_settings_listing(DevManager& manager, const std::optional<std::string>& workspace,
                                                      bool reveal) {
  sync_servers(manager, false);
  const WorkspaceHandle chosen = VARU_TRY(pick_workspace(manager, workspace));
  return workspace_settings_view_of(manager, *chosen, reveal);
}

}  // namespace varu::dev
