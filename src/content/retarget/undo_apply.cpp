/*
 * Undoes a retarget in two locked stages: the files go back under the pack and content locks, then
 * the instance's record is rewritten under the config lock. `held` keeps the pack lock to the end,
 * while the content lock ends with its block. Listeners are told last, once the config lock is
 * released.
 */
#include "content/retarget/undo_apply.h"

#include <optional>

#include "content/content/index.h"
#include "content/content/store.h"
#include "content/pack/lock.h"
#include "content/retarget/undo.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"

namespace varu::content {

core::Status retarget_undo_apply(const std::shared_ptr<game::Game>& game, const ContentTarget& target,
                                 const game::InstanceTaskRun& run) {
  auto held = VARU_TRY(pack_lock(target.meta_dir, run.cancel()));
  std::optional<Before> before;
  {
    ContentLockGuard content_lock = content_index_lock(content_index_path(target.meta_dir));
    // Read first, because the restore deletes `undo.json`.
    before = retarget_undo_read(target);
    if (!before) return {};
    VARU_TRY_VOID(retarget_restore(target.meta_dir, target.game_dir));
  }
  {
    auto lock = game->config_lock().lock(core::async::Until::forever());
    if (!lock) return core::fail(core::CoreError::cancelled());
    game::InstanceConfig config = VARU_TRY(game::load(*game, target.id));
    config.game_version = before->game_version;
    config.loader = game::InstanceLoader{before->loader, before->loader_version};
    // No revision means the move didn't leave the pack, so the source stays.
    if (before->optimized) config.source = game::InstanceSource{game::SourceVaruOptimized{*before->optimized}};
    VARU_TRY_VOID(game::write_config(game->paths(), target.id, config));
  }
  game::notify_changed(game);
  return {};
}

}  // namespace varu::content
