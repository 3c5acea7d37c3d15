// After a workspace deploy built Fabric mods: the client-side jar goes into
// the player's launcher instances (the newest build, or the one made for
// each instance's Minecraft version), each instance says whether its game
// runs, and on request the running games are relaunched through the
// launcher's command-line tool so that they load the jar and rejoin the
// server they were on.
#pragma once

#include <filesystem>
#include <span>

#include "core/error.h"
#include "dev/deploy/built_jars.h"
#include "dev/deploy/deploy_limits.h"
#include "dev/deploy/deploy_request.h"
#include "dev/deploy/run_pieces.h"
#include "dev/deploy/workspace_build.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

// Whether a live "java" process works in the folder (links resolved);
// false when that can't be told.
bool game_runs_in(const std::filesystem::path& folder);

// The jars carry a Fabric mod id and aren't empty. Instances done before a
// failure stay in `clients`; failed relaunches are gathered into one
// `dev_deploy_failed`.
core::Status relaunch_after_deploy(DevManager& manager, const LoadedWorkspace& workspace,
                                   const DeployProject& project, const DeployRequest& request,
                                   WorkspaceDeployResult& result, DeployLines& lines, std::span<const BuiltJar> jars,
                                   const WorkspaceDeployLimits& limits);

}  // namespace varu::dev
