/*
 * Reads old game logs for the time played per server and merges the sessions found into the game's
 * record. It runs straight through on the calling thread: wait, list the instances, ask the record
 * which still need reading, scan those, then merge everything in one call.
 */
#include "game/instance/server_time_backfill.h"

#include <set>
#include <string>
#include <vector>

#include "core/async/wait.h"
#include "core/command_error.h"
#include "core/ignore.h"
#include "core/log.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/server_time/log_scan.h"
#include "game/state/game.h"

namespace varu::game {

namespace {

constexpr std::string_view kTarget = "varu_game::server_time::backfill";

// `ids` holds each instance that was read, even when its logs gave no session.
struct Scanned {
  std::vector<std::string> ids;
  std::vector<server_time::FinishedSession> sessions;
};

}  // namespace

void server_time_backfill(const std::shared_ptr<Game>& game, std::chrono::milliseconds wait) {
  core::ignore(core::async::sleep_for(wait), "a delay only: the scan runs either way");
  auto listed = list(*game);
  // A failed listing ends the run with nothing merged.
  if (!listed) return;
  std::vector<std::string> ids;
  for (const auto& summary : *listed) ids.push_back(summary.id);
  // The running ids are copied before the store's lock is taken.
  std::set<std::string, std::less<>> running;
  for (const auto& r : game->running_games()) running.insert(r->instance_id());
  const auto pending = game->server_time()->pending_backfill(ids, running);
  if (pending.empty()) return;

  Scanned scanned;
  for (const auto& p : pending) {
    // Each instance has its own cutoff, which the record supplies along with the id.
    auto found = server_time::scan_instance_logs(instance_game_dir(game->paths(), p.instance_id) / "logs", p.cutoff_ms);
    scanned.sessions.insert(scanned.sessions.end(), std::make_move_iterator(found.begin()),
                            std::make_move_iterator(found.end()));
    scanned.ids.push_back(p.instance_id);
  }
  // Counts the sessions as read, before the merge, so the record may grow by fewer.
  core::log::info(kTarget, "server time: {} sessions read from the logs of {} instances", scanned.sessions.size(),
                  scanned.ids.size());
  // Called once after all scans, so a run that ends earlier leaves the record as it was.
  game->server_time()->merge_backfill(scanned.ids, scanned.sessions);
}

}  // namespace varu::game
