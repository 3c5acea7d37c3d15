#include "app/startup/window_events.h"

#include "app/commands/app/close_guard.h"
#include "app/commands/app/tray_menu.h"
#include "app/core_state.h"
#include "app/play/deep_links.h"
#include "app/play/play_state.h"
#include "desktop/window.h"
#include "game/state/game.h"

namespace varu::app {

CloseAction close_action(bool close_to_tray, bool tray_shown, bool game_running) {
  if (close_to_tray && tray_shown) return CloseAction::HideToTray;
  if (game_running) return CloseAction::HideUntilGamesEnd;
  return CloseAction::Close;
}

void handle_window_event(desktop::Window& window, desktop::WindowEvent& event) {
  if (window.label() != "main") return;
  if (event.kind == desktop::WindowEventKind::PageEnded) {
    deep_links_page_ended(window.app());
    if (auto guard = window.app().state().try_get<CloseGuard>()) guard->page_ended();
    return;
  }
  if (event.kind != desktop::WindowEventKind::CloseRequested) return;
  auto& state = window.app().state();
  auto core = state.try_get<CoreState>();
  auto play = state.try_get<PlayState>();
  auto game = state.try_get<game::Game>();
  auto action = close_action(core && core->close_to_tray(), tray_shown(state), game && !game->running_games().empty());
  if (action == CloseAction::Close) {
    // An edit the page holds is asked about first; the window stays meanwhile.
    if (ask_page_before(window.app(), Leaving::Close)) event.prevent_close = true;
    return;
  }
  // After the last game the launcher quits only when the window was closed
  // without a tray to come back from.
  if (play) play->window_closed.store(action == CloseAction::HideUntilGamesEnd);
  window.hide();
  event.prevent_close = true;
}

}  // namespace varu::app
