#include "app/startup/window_events.h"

#include "app/core_state.h"
#include "app/play/play_state.h"
#include "desktop/window.h"
#include "game/state/game.h"

namespace varu::app {

void handle_window_event(desktop::Window& window, desktop::WindowEvent& event) {
  if (event.kind != desktop::WindowEventKind::CloseRequested || window.label() != "main") return;
  auto& state = window.app().state();
  auto core = state.try_get<CoreState>();
  auto play = state.try_get<PlayState>();
  if (core && core->close_to_tray()) {
    if (play) play->window_closed.store(false);
    window.hide();
    event.prevent_close = true;
    return;
  }
  if (auto game = state.try_get<game::Game>(); game && !game->running_games().empty()) {
    // The launcher quits once the last game has exited.
    if (play) play->window_closed.store(true);
    window.hide();
    event.prevent_close = true;
  }
}

}  // namespace varu::app
