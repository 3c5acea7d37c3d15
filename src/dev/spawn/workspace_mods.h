// The client mods a spawn's clients carry for their target's workspace:
// the jars of its `clients.mods` paths for the clients' Minecraft version
// and its Modrinth entries, in the manifest's order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/templates/template_plan.h"

namespace varu::dev {

// The mods of the workspace the server `server_id` belongs to; none for an
// outside address, a server outside a workspace, a workspace that isn't
// loaded and a `clients.mods` that is absent or empty. An entry without a
// jar for `minecraft` is `dev_client_mod_missing`. Blocking.
core::Result<std::optional<WorkspaceClientMods>> workspace_client_mods(DevManager& manager,
                                                                       const std::optional<std::string>& server_id,
                                                                       std::string_view minecraft);

}  // namespace varu::dev
