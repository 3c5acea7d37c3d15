// The window-event handler: closing the main window hides it instead while
// `closeToTray` is on or a game runs; other windows close normally.
#pragma once

#include "desktop/app.h"

namespace varu::app {

void handle_window_event(desktop::Window& window, desktop::WindowEvent& event);

}  // namespace varu::app
