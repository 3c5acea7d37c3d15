/*
 * Opens an instance's content target from the game state and the shared probes, and hands back a
 * missing state or a failed opening as a failure the command can return as it is.
 */
#include "app/commands/content_call.h"

#include "app/game_wiring.h"
#include "content/content/open_target.h"
#include "game/state/game.h"

namespace varu::app {

std::expected<content::ContentTarget, CommandFailure> open_target(const CommandCall& call,
                                                                  std::string_view instance_id) {
  auto game = VARU_TRY(call.state<game::Game>());
  auto services = VARU_TRY(call.state<GameServices>());
  auto target = content::open_content_target(game->paths(), *game, *services->probes, instance_id);
  if (!target) return command_failed(target.error());
  return std::move(*target);
}

}  // namespace varu::app
