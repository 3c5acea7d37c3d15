// Keyed starts of instance tasks: one task per instance at a time. A start
// for an instance whose task runs hands back that task instead of starting a
// second one; two starts for one key can never both start work.
//
// When the work ends, in this order: the task record is finished, the key's
// entry is removed, the outcome is published to every waiter, the instance's
// state is announced unless its game runs or starts, and the changed instance
// list is announced. A start that comes once the record has ended (a second
// click on seeing the failure) starts a new task in the entry's place.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "game/state/game.h"

namespace varu::game {

// Registers `spec` under `key` and runs `work` on the async runtime, or hands
// back the running task. A new task announces the instance as installing.
StartedInstanceTask start_instance_task(const std::shared_ptr<Game>& game, std::string key, InstanceTaskSpec spec,
                                InstanceTaskWork work);

// The failure of a task whose work isn't built: "task_unavailable", with
// the task's kind as its detail.
core::CoreError task_unavailable(std::string_view kind);

// The instance's name for titles and messages; its id when its
// configuration can't be read.
std::string instance_display_name(const Game& game, std::string_view instance_id);

}  // namespace varu::game
