#include "app/window_events.h"

#include "app/core_state.h"
#include "desktop/window.h"

namespace varu::app {

void handle_window_event(desktop::Window& window, desktop::WindowEvent& event) {
  if (event.kind != desktop::WindowEventKind::CloseRequested || window.label() != "main") return;
  auto core = window.app().state().try_get<Core>();
  // The play state's quit-after-last-game flag and the running-games check
  // join here with the launch subsystem.
  if (core && core->close_to_tray()) {
    window.hide();
    event.prevent_close = true;
  }
}

}  // namespace varu::app
