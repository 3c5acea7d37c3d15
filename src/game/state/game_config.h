// The default configuration of the game state: the data folder, a settings
// source that gives the defaults, and fresh sources of the two signed
// documents (security rules and content manifest) over their cache files.
// The application's set-up step replaces parts of it; the dev host keeps it.
#pragma once

#include "core/util/paths.h"
#include "game/state/game.h"

namespace varu::game {

GameOptions signed_documents_fetcher(const core::Paths& paths);

}  // namespace varu::game
