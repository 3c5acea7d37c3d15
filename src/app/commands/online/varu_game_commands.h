// The commands of the maker's catalogue: its three lists (`varu_news`,
// `varu_games` with an optional `wait`, `varu_store`), each answered as a
// compact array of records in their written form, and its games played
// (`varu_play`: `gameId`, optional `instanceId`, `ignoreHealth`, `src`),
// made ready (`varu_prepare`: `gameId`), each answering the instance's
// summary, and the games joined so far (`varu_joined`: id to time).
#pragma once

#include "app/commands/dispatcher.h"

namespace varu::app {

void add_varu_game_commands(CommandTable& table);

}  // namespace varu::app
