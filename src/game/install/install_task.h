// The install starts: the game install (or repair) of an instance, and the
// set-up of its optimized content pack, each as the instance's keyed task
// (`start_instance_task`): a start while the instance's task runs hands back
// that task instead of starting a second one.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "game/install/pipeline.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_create.h"
#include "game/instance/instance_summary.h"
#include "game/state/game.h"

namespace varu::game {

// `install_game` of the instance `key` with `services`, as a task of kind
// "install" with the caller's title. Without services the task fails as
// unavailable.
StartedInstanceTask start_keyed_task(const std::shared_ptr<Game>& game, std::shared_ptr<const InstallServices> services,
                                     std::string key, bool repair, core::Phrase title);

// The install task of the launch and the install commands: title code
// "install" "Installing {}" (or "repair" "Repairing {}"), param `name` = the
// instance's name; the id stays the task's instance.
StartedInstanceTask start_install_task(const std::shared_ptr<Game>& game, std::shared_ptr<const InstallServices> services,
                                       std::string instance_id, bool repair);

// The set-up of the optimized content pack: kind "pack_install", title
// "packInstall" "Setting up {}" with the instance's name, running the
// content pack's `work` (`content/pack/optimized.h`).
StartedInstanceTask setup_pack_task(const std::shared_ptr<Game>& game, std::string instance_id,
                                    const InstanceConfig& config, InstanceTaskWork work);

// `instance_create`: checks the name (trimmed) and the game version, writes
// the new instance's record (`config_for_create`), starts its install task,
// announces the changed list and answers the new instance's summary; nothing
// is written when a check fails.
core::Result<InstanceSummary> create_instance(const std::shared_ptr<Game>& game,
                                              std::shared_ptr<const InstallServices> services,
                                              const CreateInstance& spec);

}  // namespace varu::game
