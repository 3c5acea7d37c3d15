#include "game/prelaunch/runtime_prune.h"

#include "core/async/runtime.h"
#include "game/java/prune.h"
#include "game/state/game.h"

namespace varu::game {

void prune_runtimes_at_start(const Game& game) {
  core::async::spawn_blocking([paths = game.paths()] { java::prune_java_runtimes(paths); }).detach();
}

}  // namespace varu::game
