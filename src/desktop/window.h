// A top-level window holding one web view, identified by its label. Every
// method must run on the main thread (use run_on_main from elsewhere).
#pragma once

#include <cstdint>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace varu::desktop {

class App;

struct Rgba {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string page = "index.html";  // path under the application's origin
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  Rgba background;
};

struct Size {
  int width = 0;
  int height = 0;
};
struct Position {
  int x = 0;
  int y = 0;
};

class Window {
 public:
  Window(App& app, WindowConfig config, GtkWindow* window, WebKitWebView* view);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return config_.label; }
  const WindowConfig& config() const { return config_; }
  App& app() { return app_; }

  void show();
  void hide();
  void minimize();
  void unminimize();
  void set_focus();
  void maximize();
  void unmaximize();
  void toggle_maximize();
  void set_fullscreen(bool on);
  void set_decorations(bool on);
  void set_title(const std::string& title);
  // Asks the window to close: the window-event handler sees a close request
  // and may prevent it; otherwise the window is destroyed.
  void close();
  // Starts a move of the window by the pointer, from the last button press
  // on its web view; false when there was none.
  bool start_dragging();

  bool is_visible() const;
  bool is_maximized() const;
  bool is_minimized() const;
  bool is_fullscreen() const;
  bool is_focused() const;
  bool is_decorated() const;
  bool is_resizable() const;
  std::string title() const;
  Size inner_size() const;
  Size outer_size() const;
  Position outer_position() const;
  int scale_factor() const;

  // Runs a script in the page (not bound by the page's content policy).
  void eval(const std::string& script);

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  // Kept by the window's own signal handlers.
  struct PressRecord {
    bool valid = false;
    int button = 0;
    int x_root = 0, y_root = 0;
    std::uint32_t time = 0;
  };
  PressRecord& last_press() { return last_press_; }
  std::uint32_t& state_bits() { return state_bits_; }

 private:
  App& app_;
  WindowConfig config_;
  GtkWindow* window_;
  WebKitWebView* view_;
  PressRecord last_press_;
  std::uint32_t state_bits_ = 0;  // GdkWindowState of the last state event
};

}  // namespace varu::desktop
