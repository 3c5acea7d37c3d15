// The values a workspace parameter can take, for a user or an agent who has
// to pick one: the declared `values` with what `values_from` gives: the
// lines a command prints, or the folder names its globs match.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/manifest/manifest_types.h"

namespace varu::dev {

// The most a value command may print before its listing fails.
inline constexpr std::size_t kValueCommandOutputLimit = 16u << 20;

// The values of the workspace's parameter `name`, sorted, each once. A name
// the manifest doesn't declare is `dev_unknown_param`; a value command that
// can't run, runs past `limit` or prints more than 16 MiB is
// `dev_action_failed`. Blocking.
core::Result<std::vector<std::string>> param_values_of(const LoadedWorkspace& workspace, std::string_view name,
                                                       std::chrono::milliseconds limit);

// The same for the workspace the call names (or the only one), after a
// registry sync.
core::Result<std::vector<std::string>> list_param_values(DevManager& manager,
                                                         const std::optional<std::string>& workspace_id,
                                                         std::string_view name);

}  // namespace varu::dev
