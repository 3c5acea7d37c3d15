#include "game/prelaunch/runtime_prune.h"

#include "core/async/runtime.h"
#include "game/java/prune.h"
#include "game/state/game.h"

namespace varu::game {

void prune_runtimes_at_start(const Game& game) {
  // Holds only a copy of the paths and is one pass over the runtimes folder:
  // nothing of the game is left for it to outlive.
  core::async::spawn_blocking([paths = game.paths()] { java::prune_java_runtimes(paths); }).detach();
}

}  // namespace varu::game
