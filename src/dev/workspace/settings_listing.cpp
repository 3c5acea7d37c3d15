#include "dev/workspace/settings_listing.h"

#include "dev/manager/workspace_sources.h"

namespace varu::dev {

core::Result<SettingsListing> workspace_settings_listing(DevManager&, const std::optional<std::string>&) {
  return core::fail(core::CoreError::area("dev_workspaces_unavailable", std::string(kWorkspacesUnavailable)));
}

}  // namespace varu::dev
