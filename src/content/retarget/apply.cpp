/*
 * Moves an instance to another game version or loader in a fixed order: plan, snapshot, cleanup,
 * record, game, mods, pack. Two targets carry the data: current describes the instance before the
 * move, and updated, made from next and completed once the game is installed, is what the mod and
 * pack installs work with.
 */
#include "content/retarget/apply.h"

#include "base/check.h"
#include "content/content/listing.h"
#include "content/pack/apply.h"
#include "content/pack/definition.h"
#include "content/retarget/managed.h"
#include "content/retarget/plan.h"
#include "core/async/wait.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"

namespace varu::content {

core::Status retarget_apply(const RetargetInputs& inputs, const std::shared_ptr<game::Game>& game,
                            const game::InstallServices& game_services, const InstallServices& services,
                            const core::TaskHandle& task, const PackLockGuard& held) {
  VARU_DCHECK(held.owns_lock());
  const ContentTarget& current = inputs.current;
  const RetargetPlan plan = VARU_TRY(content_retarget_plan(current, inputs.next, services, inputs.pack_project_ids,
                                                           inputs.leaves_pack, task.cancellation()));
  // Must come before the first removal below, or the undo would have no managed jars and records
  // to bring back. Planning goes first, so a failing plan returns before a snapshot is taken.
  VARU_TRY_VOID(retarget_snapshot(current.meta_dir, current.game_dir, inputs.before));

  // Managed mods go at every retarget (the next launch syncs them for the new
  // version); the optimized pack's state only when the move leaves the pack,
  // since its apply below needs what it owns.
  VARU_TRY_VOID(managed_pack_remove(current.game_dir / "mods", current.meta_dir, inputs.leaves_pack));
  VARU_TRY_VOID(content_list(current, ContentFolder::Mods));

  {
    auto lock = game->config_lock().lock(core::async::Until::forever());
    if (!lock) return core::fail(core::CoreError::cancelled());
    // Loaded inside the lock and written back before it is released, so a change made by another
    // holder of the lock isn't overwritten with old fields.
    game::InstanceConfig config = VARU_TRY(game::load(*game, current.id));
    config.game_version = plan.game_version;
    config.loader = game::InstanceLoader{inputs.next.loader, plan.loader_version};
    if (inputs.leaves_pack) config.source.reset();
    VARU_TRY_VOID(game::write_config(game->paths(), current.id, config));
  }
  game::notify_changed(game);

  // Gets the instance's id and no version, so the record has to hold the new one by now.
  const game::PreparedGame prepared = VARU_TRY(game::install_game(game, game_services, task, current.id, false));
  ContentTarget updated = inputs.next;
  updated.java_major = prepared.java.major;
  const ContentTarget completed = icon_cache_dir(game->paths(), updated.id, updated.game_version, updated.loader,
                                                 updated.loader_version);
  updated.icons_dir = completed.icons_dir;
  updated.cache_dir = completed.cache_dir;

  std::vector<std::string> versions, enable, disable;
  for (const VersionChange& c : plan.changes) versions.push_back(c.version_id);
  for (const FileRef& f : plan.turned_on) enable.push_back(f.file);
  // An entry without a file has nothing on disk to turn off.
  for (const TurnedOffMod& t : plan.turned_off)
    if (!t.file.empty()) disable.push_back(t.file);
  VARU_TRY_VOID(install_version_ids(updated, services, versions, enable, disable, task));

  if (inputs.optimized_set)
    VARU_TRY_VOID(pack_apply(updated, services, kOptimizedPackId, *inputs.optimized_set, task, held));
  return {};
}

}  // namespace varu::content
