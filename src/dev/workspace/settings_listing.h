// A workspace's settings as listed for the bench: what it declares and the
// keys whose change isn't applied yet. This build has no settings store:
// every listing fails with `dev_workspaces_unavailable`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

struct SettingsListing {
  std::string workspace;
  // The keys changed and not applied yet.
  std::vector<std::string> pending;
};

// The listing of a workspace (none: the only one).
core::Result<SettingsListing> workspace_settings_listing(DevManager& manager,
                                                         const std::optional<std::string>& workspace);

}  // namespace varu::dev
