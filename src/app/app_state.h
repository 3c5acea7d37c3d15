// `AppState`, the application's own small managed state, and the one
// routine that brings the main window to the front.
#pragma once

#include <atomic>
#include <variant>

#include "core/async/mutex.h"
#include "desktop/app.h"

namespace varu::app {

struct AppState {
  // Held by every settings change from its start to its answer, so changes
  // run one after another (an async lock: a change may wait on the dev host).
  core::async::Mutex<std::monostate> settings_lock;
  // Set once the main window has been shown; never goes back.
  std::atomic<bool> shown{false};
};

// Marks `shown`, then shows, unminimises and focuses the window "main"
// (posted to the main thread; nothing when there is no such window).
void show_main_window(desktop::App& app);

}  // namespace varu::app
