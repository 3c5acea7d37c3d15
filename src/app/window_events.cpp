#include "app/window_events.h"

#include "app/core_state.h"
#include "desktop/window.h"
#include "game/state/game.h"

namespace varu::app {

void handle_window_event(desktop::Window& window, desktop::WindowEvent& event) {
  if (event.kind != desktop::WindowEventKind::CloseRequested || window.label() != "main") return;
  auto& state = window.app().state();
  auto core = state.try_get<CoreState>();
  // The play state's quit-after-last-game flag (cleared on a close to the
  // tray, set on a close while games run) joins with the launch subsystem.
  if (core && core->close_to_tray()) {
    window.hide();
    event.prevent_close = true;
    return;
  }
  if (auto game = state.try_get<game::Game>(); game && !game->running_games().empty()) {
    window.hide();
    event.prevent_close = true;
  }
}

}  // namespace varu::app
