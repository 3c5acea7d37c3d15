// The bench tools that put a project where it runs: `dev_deploy` (a
// workspace's project into the servers and games that use it, or a project
// linked to a server the launcher made) and `dev_mods_install` (a
// workspace's client mods into one of the player's instances).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/error.h"

#include "dev/mcp_tools/tool_runner.h"

namespace varu::dev {

struct WorkspaceDeployResult;  // dev/deploy/run_pieces.h

std::span<const ToolRow> deploy_tool_rows();

// "{lines}\n({workspace} {project}, {s} s)".
std::string workspace_deploy_text(const WorkspaceDeployResult& result);

// `dev_deploy_failed` when the deploy failed, else `dev_deploy_errors` when
// the plugins logged errors after it; both with the deploy's text as
// detail. None for a clean deploy.
std::optional<core::CoreError> workspace_deploy_error(const WorkspaceDeployResult& result);

}  // namespace varu::dev
