// Keyed starts of instance tasks: one task per instance at a time. A start
// for an instance whose task runs hands back that task instead of starting a
// second one; two starts for one key can never both start work.
//
// When the work ends, in this order: the key's entry is removed, the outcome
// is published to every waiter, the instance's state is announced unless its
// game runs or starts, the changed instance list is announced, and only then
// is the task record finished.
#pragma once

#include <memory>
#include <string>

#include "game/instance/instance_config.h"
#include "game/state/game.h"

namespace varu::game {

// Registers `spec` under `key` and runs `work` on the async runtime, or hands
// back the running task. A new task announces the instance as installing.
StartedInstanceTask start_instance_task(const std::shared_ptr<Game>& game, std::string key, InstanceTaskSpec spec,
                                InstanceTaskWork work);

// The game install (or repair) of the instance `key`, as a task of kind
// "install" with the caller's title; the repair flag goes to the install work.
StartedInstanceTask start_keyed_task(const std::shared_ptr<Game>& game, std::string key, bool repair, core::Phrase title);

// The set-up of the optimized content pack: kind "pack_install", title
// "packInstall" "Setting up {}" with the instance's name.
StartedInstanceTask setup_pack_task(const std::shared_ptr<Game>& game, std::string instance_id, const InstanceConfig& config);

// The instance's name for titles and messages; its id when its
// configuration can't be read.
std::string instance_display_name(const Game& game, std::string_view instance_id);

// The install task of the launch and the install commands: title code
// "install" "Installing {}" (or "repair" "Repairing {}"), param `name` = the
// instance's name; the id stays the task's instance.
StartedInstanceTask start_install_task(const std::shared_ptr<Game>& game, std::string instance_id, bool repair);

}  // namespace varu::game
