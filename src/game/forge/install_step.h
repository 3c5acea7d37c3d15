// Finishes a Forge or NeoForge install from its installer: under the
// version's "forge:{id}" lock, skips at once while `processed.json` still
// holds; else runs the client processors in a scratch folder
// (cache/forge/<id>-<pid>), logs them to `installer.log`, and records every
// library file the installer made or brought in `processed.json`.
// Blocking; log target varu_game::forge::install.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/task.h"
#include "core/util/paths.h"
#include "game/forge/data_values.h"
#include "game/forge/install_profile.h"
#include "game/instance/instance_config.h"
#include "game/meta/version_json.h"

namespace varu::game {
class Game;
}

namespace varu::game::forge {

// What game installation hands over once it has downloaded and read the
// installer and copied the carried files into the store.
struct InstallerPlan {
  InstallerContents contents;
  VersionJson version;                               // the loader's version document as installed
  std::string version_id;                            // its id
  std::filesystem::path installer_jar;
  std::string installer_sha1;                        // lowercase hex
  std::map<std::string, CarriedFile> carried_files;  // by library-relative path
  Loader loader = Loader::Forge;
};

core::Status install_forge(Game& game, const InstallerPlan& plan, const std::filesystem::path& java,
                           core::TaskHandle task, bool verify, const std::filesystem::path& minecraft_jar);

}  // namespace varu::game::forge
