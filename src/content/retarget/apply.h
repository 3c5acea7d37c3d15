// Carrying a retarget out: the plan computed again, the undo snapshot, the
// managed mods and their records cleared (the optimized pack's state too when
// the move leaves the pack), the instance record rewritten, the new game
// installed, the plan's versions installed and files turned on and off, and
// the optimized pack applied again when one of its sets fits the new game
// version. The first failing step ends it; earlier steps stay done and the
// undo snapshot takes the instance back.
//
// The body of the retarget task: the caller registers the task and ends it.
// It holds the instance's pack lock and hands its guard in. Blocks its thread.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "content/content/install.h"
#include "content/content/pack_definition.h"
#include "content/content/target.h"
#include "content/pack/lock.h"
#include "content/retarget/undo.h"
#include "core/error.h"
#include "core/task.h"
#include "game/install/pipeline.h"
#include "game/state/game.h"

namespace varu::content {

struct RetargetInputs {
  ContentTarget current;  // the instance before the move
  ContentTarget next;     // the same folders with the new game version, loader and loader version
  std::set<std::string> pack_project_ids;  // what the optimized pack provides on the new target
  bool leaves_pack = false;
  Before before;
  std::optional<PackSet> optimized_set;  // the optimized pack's set for the new game version
};

core::Status retarget_apply(const RetargetInputs& inputs, const std::shared_ptr<game::Game>& game,
                            const game::InstallServices& game_services, const InstallServices& services,
                            const core::TaskHandle& task, const PackLockGuard& held);

}  // namespace varu::content
