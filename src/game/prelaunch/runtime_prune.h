// The clean-up of the launcher's Java store at start-up: runtimes no running
// process uses are removed in the background, nobody waits for it.
#pragma once

namespace varu::game {

class Game;

// Starts the prune of `<data>/java` on the blocking pool and returns at once.
// It reports only through its own log lines.
void prune_runtimes_at_start(const Game& game);

}  // namespace varu::game
