// `AppState`, the application's own small managed state, and the one
// routine that brings the main window to the front.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/app.h"

namespace varu::app {

struct AppState {
  // Kept for the settings commands.
  std::mutex slot_mutex;
  std::optional<std::string> slot;
  // Set once the main window has been shown; never goes back.
  std::atomic<bool> shown{false};
};

// Marks `shown`, then shows, unminimises and focuses the window "main"
// (posted to the main thread; nothing when there is no such window).
void show_main_window(desktop::App& app);

}  // namespace varu::app
