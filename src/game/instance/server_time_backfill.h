// The backfill of the time played per server from the instances' old game
// logs, once per application start: after a wait that keeps it away from
// the start, every instance not read yet and not running has its logs read
// up to the time live tracking covers it, and the sessions found are merged
// into the record (each session once, however many instances hold its
// log). Instances running now are read at a later start.
#pragma once

#include <chrono>
#include <memory>

namespace varu::game {

class Game;

// Never fails: problems are logged on `varu_game::server_time::backfill`.
// Blocks the calling task; the start-up maintenance spawns it.
void server_time_backfill(const std::shared_ptr<Game>& game,
                          std::chrono::milliseconds wait = std::chrono::seconds(8));

}  // namespace varu::game
