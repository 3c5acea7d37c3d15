// A workspace's client mods put into one of the player's launcher
// instances: each local jar (built for the instance's Minecraft version) in
// place of older copies of the mod, each Modrinth project installed with
// its required dependencies through the content subsystem. A dry run
// changes no mod file and says what it would do.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/deploy/launcher_instances.h"
#include "dev/deploy/deploy_request.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

struct ModsInstallResult {
  std::string workspace;
  std::string instance;
  std::string minecraft;
  bool dry_run = false;
  std::vector<ClientModChange> mods;
  bool running = false;
  std::vector<std::string> lines;
};
// {workspace, instance, minecraft, dryRun, mods: [{entry, change, files,
// removed}], running, lines}.
nlohmann::ordered_json write_mods_install_result(const ModsInstallResult& result);

// 1 to 64 bytes of ASCII letters, digits, "-", "." and "_", not beginning
// with ".".
bool valid_instance_id(std::string_view id);

// Blocking.
core::Result<ModsInstallResult> install_client_mods(DevManager& manager, const std::optional<std::string>& workspace,
                                                    const ModsInstallRequest& request);

}  // namespace varu::dev
