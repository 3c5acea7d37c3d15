/*
 * Connects the manager's workspace interface to the functions that do the work, mostly by passing
 * the call on. Preparing a start is the exception: it finds the workspace, runs the setup still
 * owed and then checks the ports, and the first failure ends the start.
 */
#include "dev/workspace/workspace_services.h"

#include <nlohmann/json.hpp>

#include "dev/workspace/prestart.h"
#include "dev/workspace/workspace_env.h"
#include "dev/workspace/workspace_loader.h"
#include "dev/workspace/workspace_merge.h"
#include "dev/workspace/workspace_registry.h"
#include "dev/workspace/workspace_sources.h"
#include "dev/workspace/workspace_state.h"

namespace varu::dev {

MergeResult ManifestWorkspaceRuntime::merge_servers(DevManager& manager, std::vector<WorkspaceScan> scans) {
  return merge_workspace_servers(manager, std::move(scans));
}

nlohmann::ordered_json ManifestWorkspaceRuntime::summaries(const DevManager& manager) {
  return list_workspaces(manager);
}

core::Status ManifestWorkspaceRuntime::run_requested_action(DevManager& manager,
                                                            const std::shared_ptr<ServerEntry>& entry,
                                                            PrepareStep step) {
  return dev::run_requested_action(manager, entry, step);
}

core::Result<std::shared_ptr<const LoadedWorkspace>> ManifestWorkspaceRuntime::prepare_start(
    DevManager& manager, const WorkspaceLink& link) {
  // The link holds only an id, so a workspace removed since the last sync makes the start fail
  // here.
  WorkspaceHandle workspace = VARU_TRY(find_workspace(manager, link.workspace_id));
  // Runs before the port check, so the check reads the server's files as the setup left them.
  VARU_TRY_VOID(run_pending_setup(manager, link, *workspace));
  // A port its files set to something that isn't one refuses the start, as
  // for a launcher-made server; the sync took the default port meanwhile.
  VARU_TRY_VOID(folder_ports_error(link.folder, port_sources(workspace->manifest)));
  return workspace;
}

std::vector<std::pair<std::string, std::string>> ManifestWorkspaceRuntime::server_env(
    const DevManager& manager, const LoadedWorkspace& workspace) {
  return workspace_env(manager, workspace, kRunKindServers);
}

std::string ManifestWorkspaceRuntime::resolve_path(std::string_view word, const std::filesystem::path& folder) const {
  return resolve_workspace_path(word, folder);
}

DevServices with_workspaces(DevServices services) {
  // Fills in only what is absent, so a caller can bring its own loader or runtime, and passing the
  // services through twice changes nothing.
  if (!services.workspace_loader) services.workspace_loader = std::make_shared<ManifestWorkspaceLoader>();
  if (!services.workspace_runtime) services.workspace_runtime = std::make_shared<ManifestWorkspaceRuntime>();
  return services;
}

}  // namespace varu::dev
