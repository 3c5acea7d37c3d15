// The second half of a workspace deploy's placement: every workspace server
// that uses a replaced jar takes the new build. A stopped one loads it when
// it starts; a running one reloads the plugins in place (Steward's tool, or
// PlugMan's command over RCON or the console) or is restarted (plainly,
// after its setup action, or with its rebuild), and its log is then
// searched for problems of the deployed plugins. One `StepIssue` per server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"
#include "dev/deploy/built_jars.h"
#include "dev/deploy/deploy_limits.h"
#include "dev/deploy/deploy_request.h"
#include "dev/deploy/jar_placement.h"
#include "dev/deploy/run_pieces.h"
#include "dev/manager/dev_manager.h"
#include "dev/manifest/manifest_types.h"

namespace varu::dev {

// The file from `offset` on (all of it when now shorter), invalid UTF-8
// replaced; empty when it can't be read.
std::string read_log_from(const std::filesystem::path& path, std::uint64_t offset);

// The workspace's setup (rebuild) action's `run` words joined with spaces;
// none without such an action.
std::optional<std::string> workspace_step_command(const LoadedWorkspace& workspace, bool rebuild);

// Restarts the server for the step ("restart", "setup" or "force"), then
// checks its whole log for the plugins' problems. A failure is
// `dev_deploy_failed` "{id} didn't come back: varu dev logs {id} -n 80".
core::Status restart_after_deploy(DevManager& manager, const DeployServer& server, DeployMode step, bool dry_run,
                                  const std::optional<std::string>& setup, const std::optional<std::string>& rebuild,
                                  const LoadedWorkspace& workspace, std::span<const std::string> names,
                                  WorkspaceDeployResult& result, DeployLines& lines);

// Has every running server that uses the placed jars take them up, and
// names the stopped ones.
core::Status take_new_build(DevManager& manager, const LoadedWorkspace& workspace, const PluginsSpec& plugins,
                            const DeployRequest& request, const PlacedJars& placed, WorkspaceDeployResult& result,
                            DeployLines& lines, const WorkspaceDeployLimits& limits);

// The whole placement: the jars, then the servers.
core::Status place_deployed_jar(DevManager& manager, const LoadedWorkspace& workspace, const PluginsSpec& plugins,
                                const BuiltJarIndex& built, const DeployRequest& request,
                                WorkspaceDeployResult& result, DeployLines& lines,
                                const WorkspaceDeployLimits& limits);

}  // namespace varu::dev
