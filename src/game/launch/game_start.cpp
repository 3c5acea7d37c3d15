#include "game/launch/game_start.h"

#include <filesystem>

#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/ignore.h"
#include "core/log.h"
#include "game/boost/agent_jar.h"
#include "game/instance/instance_ops.h"
#include "game/instance/server_packs.h"
#include "game/instance/server_time_backfill.h"
#include "game/sync/sync_config.h"
#include "game/launch/reattach.h"
#include "game/prelaunch/runtime_prune.h"
#include "game/state/version_list.h"

namespace varu::game::launch {

namespace fs = std::filesystem;

void run_start_maintenance(const std::shared_ptr<Game>& self, StartSteps steps) {
  const core::Paths& data = self->paths();

  // The metadata prefetch waits on the network and runs on by itself. The
  // start jobs hold the game they work on, which has no shut-down to join
  // them at (its end comes after theirs), and each is finite.
  core::async::spawn_blocking([self] { prefetch_metadata(*self); }).detach();

  // What deleted instances left behind; a failure is silent and harmless.
  if (std::error_code ec; fs::exists(data.root / kTrashFolder, ec)) fs::remove_all(data.root / kTrashFolder, ec);

  if (auto written = sync::ensure_config(data); !written)
    core::log::warn("varu_game::sync", "settings sync: config not written: {}",
                    core::error_detail(written.error()).value_or(""));

  // Games that kept running while the launcher was closed are followed
  // again; those that ended meanwhile get their exit handled.
  if (auto listed = list(*self)) {
    reattach::resume_all(self, *listed);
    if (steps.listed) steps.listed(*listed);
  }

  // The pruning works on the state it is given: this task keeps it alive.
  core::async::spawn_blocking([self] {
    core::ignore(spawn_server_pack_pruning(self->meta_state(), std::nullopt).join(core::async::Until::forever()),
                 "the pruning logs its own failures");
  }).detach();  // holds the game, as the prefetch does
  // Holds the game, as the prefetch does.
  if (steps.server_time_backfill) core::async::spawn_blocking([self] { server_time_backfill(self); }).detach();
  prune_runtimes_at_start(*self);

  // The Boost agent jar; the step logs its own failure.
  boost::refresh_agent_jar_at_start(data.root);
}

}  // namespace varu::game::launch
