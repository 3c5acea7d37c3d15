// A keyed instance task whose record names the Modrinth project it brings
// (the modpack installs): `start_instance_task` with the record's
// `projectId` set, so that its end can be told apart by project.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "game/state/game.h"

namespace varu::game {

StartedInstanceTask start_project_instance_task(const std::shared_ptr<Game>& game, std::string key,
                                                InstanceTaskSpec spec, std::optional<std::string> project_id,
                                                InstanceTaskWork work);

}  // namespace varu::game
