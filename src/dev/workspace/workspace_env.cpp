/*
 * Copies the values kept for the workspace out of the settings, then has the blocking pool build
 * the variables while the caller waits.
 */
#include "dev/workspace/workspace_env.h"

#include <algorithm>
#include <map>

#include "core/async/runtime.h"
#include "dev/manifest/setting_specs.h"

namespace varu::dev {

std::vector<std::pair<std::string, std::string>> workspace_env(const DevManager& manager,
                                                               const LoadedWorkspace& workspace,
                                                               std::string_view kind) {
  std::map<std::string, std::string> kept;
  {
    const DevSettings settings = dev_settings_snapshot(manager);
    if (auto it = settings.workspace_settings.find(workspace.id); it != settings.workspace_settings.end()) {
      kept = it->second;
    }
  }
  const auto& env_for = workspace.manifest.env_for;
  const bool full = !env_for || std::find(env_for->begin(), env_for->end(), kind) != env_for->end();
  // The job borrows `workspace`, so the join must wait without a limit: returning earlier could
  // leave the job reading an object its caller has already destroyed.
  auto job = core::async::spawn_blocking(
      [&workspace, kept = std::move(kept), full] { return workspace_env_vars(workspace, kept, full); });
  auto vars = job.join(core::async::Until::forever());
  if (!vars) return {};
  return std::move(*vars);
}

}  // namespace varu::dev
