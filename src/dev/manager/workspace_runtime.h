// What the manager asks of the registered workspaces, given to it as an
// interface: the workspaces live above the manager (`dev/workspace/`
// implements this), which only calls them at its registry sync and at a
// server's start. The dev host wires the implementation in; a manager
// opened without one loads no workspace.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "dev/manifest/workspace_records.h"

namespace varu::dev {

class DevManager;
class ServerEntry;

// The workspace action a start may be asked to run first.
enum class PrepareStep { Rebuild, Setup };
// "rebuild", "setup".
std::string_view prepare_step_name(PrepareStep step);

// What a sync's merge of the workspace scans changed.
struct MergeResult {
  bool servers_changed = false;
  bool workspaces_changed = false;
};

// `dev_unknown_workspace` "There's no workspace "{}".".
core::CoreError unknown_workspace(std::string_view id);
// `dev_no_rebuild` or `dev_no_setup` "Only workspace servers have a {step}
// action.".
core::CoreError not_workspace_server_error(PrepareStep step);

class WorkspaceRuntime {
 public:
  virtual ~WorkspaceRuntime() = default;

  // Brings the registry and the manager's workspace list in step with a
  // sync's scans.
  virtual MergeResult merge_servers(DevManager& manager, std::vector<WorkspaceScan> scans) = 0;
  // The summaries of the workspace list, as its change event carries them.
  virtual nlohmann::ordered_json summaries(const DevManager& manager) = 0;

  // The rebuild or setup the caller asked a start to run first. Blocking.
  virtual core::Status run_requested_action(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                            PrepareStep step) = 0;
  // The workspace of a workspace server about to start, after the setup its
  // state file still owes the server. Blocking.
  virtual core::Result<std::shared_ptr<const LoadedWorkspace>> prepare_start(DevManager& manager,
                                                                            const WorkspaceLink& link) = 0;
  // The variables the workspace gives its servers' processes. Never fails.
  virtual std::vector<std::pair<std::string, std::string>> server_env(const DevManager& manager,
                                                                     const LoadedWorkspace& workspace) = 0;
  // A path or program named in the manifest, taken against the folder.
  virtual std::string resolve_path(std::string_view word, const std::filesystem::path& folder) const = 0;
};

}  // namespace varu::dev
