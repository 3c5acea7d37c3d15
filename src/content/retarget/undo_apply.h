// The body of the retarget undo task: the snapshot put back and the
// instance's record given its version facts before the move.
#pragma once

#include <memory>

#include "content/content/target.h"
#include "core/error.h"
#include "game/state/game.h"

namespace varu::content {

// Puts the snapshot back under the instance's pack lock and then its content
// lock (the content tasks have no instance key: an update could otherwise
// swap files into a mods folder being put back), then the record's version
// facts under the record lock, and tells the game's listeners. Nothing
// changes without a snapshot. Blocking.
core::Status retarget_undo_apply(const std::shared_ptr<game::Game>& game, const ContentTarget& target,
                                 const game::InstanceTaskRun& run);

}  // namespace varu::content
