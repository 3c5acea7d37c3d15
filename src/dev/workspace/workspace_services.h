// The workspaces' side of the manager's port: the runtime that merges a
// sync's scans into the registry, runs the rebuild or setup a start asks
// for and the setup a state file owes, gives a workspace server its
// variables and takes the manifest's paths against its folder; and the
// manager's services with it and the manifest loader filled in.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev/manager/dev_manager.h"
#include "dev/manager/workspace_runtime.h"

namespace varu::dev {

class ManifestWorkspaceRuntime final : public WorkspaceRuntime {
 public:
  MergeResult merge_servers(DevManager& manager, std::vector<WorkspaceScan> scans) override;
  nlohmann::ordered_json summaries(const DevManager& manager) override;
  core::Status run_requested_action(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                    PrepareStep step) override;
  core::Result<std::shared_ptr<const LoadedWorkspace>> prepare_start(DevManager& manager,
                                                                    const WorkspaceLink& link) override;
  std::vector<std::pair<std::string, std::string>> server_env(const DevManager& manager,
                                                             const LoadedWorkspace& workspace) override;
  std::string resolve_path(std::string_view word, const std::filesystem::path& folder) const override;
};

// The services with the manifest loader and the workspace runtime where
// none is given.
DevServices with_workspaces(DevServices services);

}  // namespace varu::dev
