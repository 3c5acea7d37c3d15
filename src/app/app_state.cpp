#include "app/app_state.h"

#include "desktop/main_thread.h"
#include "desktop/window.h"

namespace varu::app {

void show_main_window(desktop::App& app) {
  if (auto state = app.state().try_get<AppState>()) state->shown.store(true);
  desktop::run_on_main([&app] {
    desktop::Window* w = app.window("main");
    if (!w) return;
    w->show();
    w->unminimize();
    w->set_focus();
  });
}

}  // namespace varu::app
