// The servers of the registered workspaces in the registry: each scan's
// declared servers get a registry id (the plain id unless another server
// holds it, then "{workspace}:{id}"), their entries are made or brought up
// to date, undeclared ones that still run are kept and the others removed,
// and the manager's workspace list is replaced. The summaries of that list
// are what the bench shows of its workspaces.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "dev/manager/dev_manager.h"
#include "dev/manager/workspace_runtime.h"
#include "dev/manifest/workspace_records.h"

namespace varu::dev {

MergeResult merge_workspace_servers(DevManager& manager, std::vector<WorkspaceScan> scans);

// The summary of one loaded workspace.
nlohmann::ordered_json workspace_summary(const LoadedWorkspace& workspace, const WorkspaceEntry& entry);
// The summary of an entry whose manifest failed to load: the folder's name
// as its id, empty parts, the error text and, when it has any, the error's
// params.
nlohmann::ordered_json failed_workspace_summary(const WorkspaceEntry& entry);
// One summary per entry of the workspace list, in its order.
nlohmann::ordered_json list_workspaces(const DevManager& manager);

// One server a workspace deploy touched: the dev-server id, the step the
// deploy took (reload, restart, setup, force, current or stopped) and why.
struct StepIssue {
  std::string server;
  std::string step;
  std::optional<std::string> reason;
  bool operator==(const StepIssue&) const = default;
};
using ServerStep = StepIssue;

// {server, step, reason (left out when absent)}.
nlohmann::ordered_json write_step_issue(const StepIssue& issue);

// "{workspace}:{name}" when that is one of the workspace's server ids, else
// the name.
std::string profile_server_id(const WorkspaceEntry& entry, std::string_view workspace_id, const std::string& name);
// True when a word of an action's `run` has the placeholder {id} (it runs
// once per server); "{{id}}" is literal text.
bool action_is_per_server(const ActionSpec& action);

}  // namespace varu::dev
