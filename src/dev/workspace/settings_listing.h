// A workspace's settings as the bench shows them (`dev_workspace_settings_get`):
// the listing of its declared settings with the values the dev settings
// keep for it and its pending keys, secrets masked unless revealed.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/manifest/manifest_types.h"
#include "dev/manifest/settings_store.h"

namespace varu::dev {

using SettingsListing = SettingsView;

// The listing of a loaded workspace, from the current dev settings and its
// state file. Blocking.
SettingsView workspace_settings_view_of(const DevManager& manager, const LoadedWorkspace& workspace, bool reveal);

// Syncs the registry, picks the workspace (none: the only one) and lists it.
core::Result<SettingsView> workspace_settings_listing(DevManager& manager, const std::optional<std::string>& workspace,
                                                      bool reveal = false);

}  // namespace varu::dev
