// Window state: each window's size, position, maximised, visible,
// decorations and full-screen state, saved to ".window-state.json" in the
// application's configuration folder when a window closes or hides on a
// close request and at exit, and restored when the window is created.
//
// A window that its configuration starts hidden stays hidden at creation:
// showing it is left to the application (it waits for its front end).
// A saved position that lies on no monitor is ignored. A damaged file is
// read as empty.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "desktop/error.h"
#include "desktop/plugin.h"

namespace varu::desktop {

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

using WindowStates = std::map<std::string, WindowState>;

inline constexpr const char* kWindowStateFile = ".window-state.json";

// Reads the file's text; nothing for a damaged one.
std::optional<WindowStates> parse_window_states(const std::string& text);
std::string write_window_states(const WindowStates& states);

class WindowStatePlugin : public Plugin {
 public:
  std::string_view name() const override { return "window-state"; }
  void on_start(App& app, const std::vector<std::string>& args) override;
  void on_window_created(App& app, Window& window) override;
  void on_window_closing(App& app, Window& window) override;
  void on_exit(App& app) override;

  // Takes the current state of every window and writes the file.
  Result<void> save(App& app);
  const WindowStates& states() const { return states_; }

 private:
  void capture(Window& window);
  std::filesystem::path file_;
  WindowStates states_;
  // The last size and position while neither maximised nor full screen.
  std::map<std::string, WindowState> normal_;
};

}  // namespace varu::desktop
