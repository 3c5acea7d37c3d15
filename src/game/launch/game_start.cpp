// `Game::start`: the one-time maintenance of the game side after the
// application has started. It lives with the launch side because its steps
// reach every area below it (re-adoption, Boost, Java runtimes, server packs).

#include <filesystem>

#include "core/async/run_blocking.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/log.h"
#include "game/boost/agent_jar.h"
#include "game/instance/server_packs.h"
#include "game/sync/sync_config.h"
#include "game/launch/reattach.h"
#include "game/prelaunch/runtime_prune.h"
#include "game/state/game.h"
#include "game/state/version_list.h"

namespace varu::game {

namespace fs = std::filesystem;

void Game::start() {
  auto self = shared_from_this();
  const core::Paths& data = paths();

  // The metadata prefetch waits on the network and runs on by itself.
  core::async::spawn_blocking([self] { prefetch_metadata(*self); }).detach();

  // What deleted instances left behind; a failure is silent and harmless.
  (void)core::async::spawn_blocking([trash = data.root / ".trash"] {
    std::error_code ec;
    if (fs::exists(trash, ec)) fs::remove_all(trash, ec);
  }).join(core::async::Until::forever());

  if (auto written = core::async::run_blocking([data] { return sync::ensure_config(data); }); !written)
    core::log::warn("varu_game::sync", "settings sync: config not written: {}",
                    core::error_detail(written.error()).value_or(""));

  // Games that kept running while the launcher was closed are followed
  // again; those that ended meanwhile get their exit handled.
  (void)core::async::spawn_blocking([self] { launch::reattach::resume_all(self); }).join(core::async::Until::forever());

  // The pruning works on the state it is given: this task keeps it alive.
  core::async::spawn([self] {
    (void)spawn_server_pack_pruning(self->meta_state(), std::nullopt).join(core::async::Until::forever());
  }).detach();
  if (options_.server_time_backfill) core::async::spawn([self] { self->options_.server_time_backfill(self); }).detach();
  prune_runtimes_at_start(*self);

  // The Boost agent jar; the step logs its own failure.
  (void)core::async::spawn_blocking([root = data.root] { boost::refresh_agent_jar_at_start(root); })
      .join(core::async::Until::forever());
}

}  // namespace varu::game
