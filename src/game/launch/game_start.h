// The one-time maintenance of the game side after the application has
// started. It lives with the launch side because its steps reach every
// folder below it (re-adoption, Boost, Java runtimes, server packs).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "game/instance/instance_summary.h"
#include "game/state/game.h"

namespace varu::game::launch {

// The steps a caller chooses.
struct StartSteps {
  // The backfill of the time played per server from the old game logs.
  bool server_time_backfill = false;
  // Handed the instance list the re-adoption read, so that the caller needs
  // no scan of its own at start; not called when the list can't be read.
  std::function<void(const std::vector<InstanceSummary>&)> listed;
};

// In order: the metadata prefetch (spawned), the trash emptied, the
// settings-sync configuration written when there is none, the games that kept
// running re-adopted (and those that ended meanwhile closed) from one read of
// the instance list, which then goes to `steps.listed`, the server-pack
// pruning, the server-time backfill when chosen and the Java runtime prune
// (all three spawned), the Boost agent jar refreshed. Never fails: problems
// are logged. Blocking: the application runs it on the blocking pool and
// doesn't wait for it.
void run_start_maintenance(const std::shared_ptr<Game>& game, StartSteps steps = {});

}  // namespace varu::game::launch
