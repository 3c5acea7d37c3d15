// The managed mods update, the body of the instance task a launch runs when
// the plan asks for one: the Fabric loader to use (the newest stable one
// when the mods need a newer loader), the game's Java from its preparation,
// the content side's updater, the log of what it did, and the loader move
// written to the instance record once the mods for it are in. It never stops
// a launch: an updater or loader failure is logged and the task ends well.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/task.h"
#include "game/install/pipeline.h"
#include "game/instance/instance_config.h"
#include "game/state/game.h"
#include "game/state/managed_mods.h"

namespace varu::game {

// Errors only when the instance record can't be read or written for a
// loader move; `reload` is set when the record was rewritten.
core::Status managed_update(const std::string& instance_id, const InstanceConfig& config,
                            const std::vector<ManagedMod>& wanted, bool move_loader,
                            const std::shared_ptr<Game>& game, const InstallServices& services,
                            const core::TaskHandle& task, std::atomic<bool>& reload);

}  // namespace varu::game
