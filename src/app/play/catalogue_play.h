// Playing a game of the maker's catalogue in one click. A catalogue game has
// no instance of its own: every game of one Minecraft version plays on the
// shared optimized instance of that version, found or made on demand.
//
// - `play_catalogue_game`: the game looked up, an account required before
//   any instance is chosen or made, then the given instance or the shared
//   one; a game that runs or is being started answers its summary at once
//   (no second start, usage event or joined record). Otherwise the play
//   pipeline runs with quick play on the game's server, then the usage
//   event and the joined-games record follow.
// - `prepare_catalogue_game`: the shared instance made ready ahead of time:
//   the pack set-up when it was never applied, else the install when the
//   game isn't installed; nothing while it runs or is busy.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "desktop/app.h"
#include "game/instance/instance_summary.h"

namespace varu::app {

class Online;

struct CataloguePlay {
  std::string game_id;
  std::optional<std::string> instance_id;
  bool ignore_health = false;
  std::optional<std::string> src;
};

core::Result<game::InstanceSummary> play_catalogue_game(desktop::App& app, Online& online, const CataloguePlay& play);
core::Result<game::InstanceSummary> prepare_catalogue_game(desktop::App& app, Online& online,
                                                           const std::string& game_id);

}  // namespace varu::app
