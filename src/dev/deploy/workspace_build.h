// The build behind a workspace deploy: which folder the request means and
// the settings it builds with (the project's override laid over the deploy
// section), the default Gradle command, and the build itself: one
// workspace build at a time in the whole host, each command run through the
// step runner in the project folder with the workspace's action variables
// and its own time limit, a failure keeping its last output lines.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/error.h"
#include "dev/deploy/deploy_limits.h"
#include "dev/deploy/run_pieces.h"
#include "dev/manager/dev_manager.h"
#include "dev/manifest/manifest_types.h"
#include "dev/process/step_runner.h"

namespace varu::dev {

// One project resolved for a deploy.
struct DeployProject {
  std::string id;  // the folder's last segment
  std::filesystem::path dir;
  std::vector<std::vector<std::string>> then;
  std::vector<std::string> artifacts;  // never empty
  std::vector<std::string> ignore;
  std::optional<std::vector<std::string>> build;
  bool operator==(const DeployProject&) const = default;
};

// A text with "/" (or exactly ".") names a folder, taken from the workspace
// unless absolute; any other is a name looked up through `projects` (the
// first match in entry order, then path order, whose last segment is the
// name). `dev_unknown_project` "No project "{}" in {}." otherwise. Blocking.
core::Result<DeployProject> resolve_deploy_project(const DeploySpec& deploy, const std::filesystem::path& workspace_dir,
                                                   std::string_view project);

// The given command; else "./gradlew -q build -x test" when the folder
// holds a regular file `gradlew`; else none.
std::optional<std::vector<std::string>> default_build_command(std::optional<std::vector<std::string>> given,
                                                              const std::filesystem::path& dir);

// Runs the build command and the `then` commands under the host's build
// lock. No build command: `dev_deploy_failed` "nothing builds {} …" before
// anything is locked or written. `cancel` ends the wait for the lock or
// kills the running command's group (`cancelled`). Blocking.
core::Status build_project(DevManager& manager, const LoadedWorkspace& workspace, const DeployProject& project,
                           DeployLines& lines, const WorkspaceDeployLimits& limits, const StepLimits& step_limits = {},
                           const std::optional<core::async::CancelToken>& cancel = std::nullopt);

}  // namespace varu::dev
