// The variables a workspace's programs get from the workspace (its env files
// and declared settings).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev/manager/dev_manager.h"
#include "dev/manifest/manifest_types.h"

namespace varu::dev {

// The run kinds of `env_for`.
inline constexpr std::string_view kRunKindServers = "servers";
inline constexpr std::string_view kRunKindActions = "actions";

// The variables of one run of `kind`, sorted by name: the workspace's env
// files count when the manifest has no `env_for` or lists the kind; the
// values the dev settings keep for the workspace are copied first. The file
// work runs on the blocking pool; a failure gives no variables. Never fails.
std::vector<std::pair<std::string, std::string>> workspace_env(const DevManager& manager,
                                                               const LoadedWorkspace& workspace,
                                                               std::string_view kind);

}  // namespace varu::dev
