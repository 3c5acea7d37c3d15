// A workspace deploy run: the workspace the call means, the build of the
// project, the placement of its plugin jars into the workspace's servers
// and of its Fabric mods into the player's instances, all announced as a
// run of the action "deploy" (start, live output every interval, end with
// the action record). A failure after the workspace was found is reported
// inside the result, as its error and a last line "deploy: {}".
#pragma once

#include <optional>
#include <string>

#include "core/async/cancel_token.h"
#include "core/error.h"
#include "dev/deploy/deploy_limits.h"
#include "dev/deploy/deploy_request.h"
#include "dev/deploy/run_pieces.h"
#include "dev/manager/dev_manager.h"
#include "dev/process/step_runner.h"
#include "dev/workspace/workspace_registry.h"

namespace varu::dev {

// The workspace of that id, else the one whose folder is that path; the
// only one without either. `dev_unknown_workspace` "There's no workspace
// "{}": varu dev workspace add <folder>.".
core::Result<WorkspaceHandle> workspace_by_id_or_folder(const DevManager& manager,
                                                        const std::optional<std::string>& workspace);

// Resolves and builds the project (or, in a dry run, takes what was built
// before), places its plugin jars and hands its Fabric mods to the
// player's instances; the first failure ends it. `cancel` stops the build
// (`cancelled`). Blocking.
core::Status build_workspace_project(DevManager& manager, const LoadedWorkspace& workspace,
                                     const DeployRequest& request, WorkspaceDeployResult& result, DeployLines& lines,
                                     const WorkspaceDeployLimits& limits, const StepLimits& step_limits = {},
                                     const std::optional<core::async::CancelToken>& cancel = std::nullopt);

// The run. Fails only when the workspace isn't found (no event then).
// Blocking.
core::Result<WorkspaceDeployResult> deploy_workspace_project(DevManager& manager,
                                                             const std::optional<std::string>& workspace,
                                                             const DeployRequest& request,
                                                             const std::optional<std::string>& run_id,
                                                             const WorkspaceDeployLimits& limits = {},
                                                             const StepLimits& step_limits = {});

// The same run on a workspace already found. The run is listed among the
// host's running actions under its run id for its whole run, so that a
// cancel of the id stops its build (its process group killed, the build
// turn free again); so does `cancel` (the caller's, when it goes away).
WorkspaceDeployResult run_workspace_deploy(DevManager& manager, const LoadedWorkspace& workspace,
                                           const DeployRequest& request, const std::optional<std::string>& run_id,
                                           const WorkspaceDeployLimits& limits = {}, const StepLimits& step_limits = {},
                                           const std::optional<core::async::CancelToken>& cancel = std::nullopt);

}  // namespace varu::dev
