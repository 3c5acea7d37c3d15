// The window-event handler: closing the main window hides it into the tray
// while `closeToTray` is on and a tray host shows the icon, hides it until
// the last game exits while a game runs, and otherwise lets it close (which
// quits); other windows close normally. When the main window's page ends,
// `varu://` links wait for the reloaded page.
#pragma once

#include "desktop/app.h"

namespace varu::app {

enum class CloseAction {
  Close,             // the window closes and the launcher quits
  HideToTray,        // the window hides; the tray brings it back
  HideUntilGamesEnd  // the window hides; the launcher quits after the last game
};

// What a close of the main window does. Without a tray to hide in, the
// window isn't hidden for `closeToTray`: nothing could bring it back.
CloseAction close_action(bool close_to_tray, bool tray_shown, bool game_running);

void handle_window_event(desktop::Window& window, desktop::WindowEvent& event);

}  // namespace varu::app
