/*
 * Starts the tasks that install, repair or set up an instance, and creates new instances. The
 * install starts meet in start_keyed_task, which wraps install_game in a closure and hands it to
 * start_instance_task under the instance's id; the pack set-up goes there directly with its
 * caller's work. Creating an instance validates, writes the record, then starts the install.
 */
#include "game/install/install_task.h"

#include <fmt/format.h>

#include "core/util/slug.h"
#include "game/install/game_files.h"
#include "game/instance/install_stamp.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_tasks.h"

namespace varu::game {

StartedInstanceTask start_keyed_task(const std::shared_ptr<Game>& game, std::shared_ptr<const InstallServices> services,
                                     std::string key, bool repair, core::Phrase title) {
  // The key is copied into the closure because the call below moves the original into
  // start_instance_task; game and services are held by shared pointer for as long as the task
  // needs them.
  auto install = [game, services = std::move(services), key, repair](const InstanceTaskRun& run) -> core::Status {
    // Tested inside the task, so missing services show up as the task's own failure and the start
    // itself still returns a task.
    if (!services) return core::fail(task_unavailable("install"));
    VARU_TRY(install_game(game, *services, run.handle, key, repair));
    return {};
  };
  return start_instance_task(game, std::move(key), {"install", std::move(title)}, std::move(install));
}

StartedInstanceTask start_install_task(const std::shared_ptr<Game>& game, std::shared_ptr<const InstallServices> services,
                                       std::string instance_id, bool repair) {
  // The front end's phrase catalogue keys on the codes "install" and
  // "repair"; the instance's name fills the title (the id is the task's key).
  // A repair of an instance never installed (its first install failed or
  // was stopped) is called its install.
  const std::string name = instance_display_name(*game, instance_id);
  const bool repairs = repair && read_install_stamp(game->paths(), instance_id).has_value();
  core::Phrase title = repairs ? core::Phrase{"repair", {{"name", name}}, fmt::format("Repairing {}", name)}
                               : core::Phrase{"install", {{"name", name}}, fmt::format("Installing {}", name)};
  // The caller's repair flag goes on unchanged; the stamp decides only the title. A repair of an
  // instance without a stamp is titled "Installing" yet still runs with repair set.
  return start_keyed_task(game, std::move(services), std::move(instance_id), repair, std::move(title));
}

StartedInstanceTask setup_pack_task(const std::shared_ptr<Game>& game, std::string instance_id,
                                    const InstanceConfig& config, InstanceTaskWork work) {
  core::Phrase title{"packInstall", {{"name", config.name}}, fmt::format("Setting up {}", config.name)};
  return start_instance_task(game, std::move(instance_id), {"pack_install", std::move(title)}, std::move(work));
}

core::Result<InstanceSummary> create_instance(const std::shared_ptr<Game>& game,
                                              std::shared_ptr<const InstallServices> services,
                                              const CreateInstance& spec) {
  // The validated name, not spec.name, feeds both the config and the slug. This and the version
  // check must stay ahead of create, which writes the record.
  const std::string name = VARU_TRY(validate_instance_name(spec.name));
  VARU_TRY_VOID(validate_version_id(spec.game_version));
  const InstanceConfig config = config_for_create(spec, name);
  const std::string id = VARU_TRY(create(*game, core::slug_from_name(name), config));
  // The returned task is dropped on purpose: creation succeeds even if the install later fails,
  // and the id used from here on is the one create answered, not the slug.
  start_install_task(game, std::move(services), id, false);
  notify_changed(game);
  return summary(*game, id);
}

}  // namespace varu::game
