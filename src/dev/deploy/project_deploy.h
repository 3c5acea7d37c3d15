// The deploy of a project linked to a server the launcher made: the build
// when asked, the newest jar with a descriptor, its copy into the server's
// plugins (or mods) folder in place of the older jars of the plugin, the
// reload through the server's Steward plugin or a restart, and the warnings
// and errors the server logged since the deploy began. The manager runs it
// through `LinkedProjectDeployer`, under the server's deploy lock.
//
// How the server runs decides the rest: held by this host (the mark and the
// problems on its console), running outside it (both through Steward),
// reached only by its address (restart impossible: "restart_needed"), or
// stopped (the jar copied, nothing else).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/deploy/deploy_limits.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/project_deployer.h"
#include "dev/manager/server_entry.h"
#include "dev/process/attached_run.h"
#include "dev/process/console.h"

namespace varu::dev {

// The log mark a deploy sets where it begins.
inline constexpr std::string_view kDeployMark = "varu-deploy";

// The folder that receives the server's deployed jars: "mods" (a Fabric
// server) or "plugins" in its files folder, an outside server's
// `pluginsDir`; `dev_deploy_unsupported` for an outside server without one.
core::Result<std::filesystem::path> deploy_target_dir(const DevManager& manager, const ServerEntry& entry);

// A line of the offline-mode warning that servers and the proxy print at
// every start (not a problem of any plugin).
bool offline_banner_line(std::string_view line);

// The lines of a text that aren't blank and aren't offline-mode banner
// lines, unchanged.
std::vector<std::string> filtered_log_lines(std::string_view text);

// The problems of a held run since the mark (0 without one): the newest
// `most` warn, error and fatal lines that aren't banner lines, oldest first,
// and the run's exception groups seen since.
struct ConsoleProblems {
  std::vector<std::string> problems;
  std::vector<ExceptionGroup> exceptions;
};
ConsoleProblems console_problems(const ConsoleStore& store, const std::shared_ptr<AttachedRun>& run,
                                 std::size_t most);

// One deploy. Fails only when the jar can't be found or copied, the plugins
// folder can't be reached, or a restart fails; a failed build is the outcome
// "build_failed". A jar already placed stays placed when a later step fails.
core::Result<DeployResult> deploy_project(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                          const Project& project, const std::string& trigger,
                                          const DeployOptions& options, const DeployLimits& limits = {});

// The deployer the dev host opens its manager with.
class LinkedProjectDeployer final : public ProjectDeployer {
 public:
  explicit LinkedProjectDeployer(DeployLimits limits = {}) : limits_(limits) {}
  core::Result<DeployResult> deploy(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                    const Project& project, const std::string& trigger,
                                    const DeployOptions& options) override;
  // A run of its own (`LinkedDeployEvents`), under a run id of its own.
  std::unique_ptr<DeployRun> run_on_change(DevManager& manager, std::string_view server_id,
                                           const std::string& project_id, bool build,
                                           const core::async::CancelToken& cancel) override;

 private:
  const DeployLimits limits_;
};

}  // namespace varu::dev
