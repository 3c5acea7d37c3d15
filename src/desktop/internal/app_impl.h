// The GTK side of App, shared by the files that implement it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "desktop/internal/liveness.h"

namespace varu::desktop {

struct App::Impl {
  App& app;
  GtkApplication* gapp = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The first window's view, loading before the window exists (owned).
  WebKitWebView* early_view = nullptr;
  bool started = false;
  bool icon_set = false;
  bool exiting = false;
  Liveness alive;  // ended first when the App goes

  explicit Impl(App& a) : app(a) {}
  ~Impl() {
    if (early_view) g_object_unref(early_view);
    if (content) g_object_unref(content);
    if (context) g_object_unref(context);
    if (gapp) g_object_unref(gapp);
  }

  std::string origin() const { return app.config_.app_scheme + "://localhost"; }

  void build_context();
  // The default window icon from the configured PNG, once.
  void set_default_icon();
  void create_window(const WindowConfig& config);
  WebKitWebView* new_view(const WindowConfig& config);
  void load_page(WebKitWebView* view, const WindowConfig& config);
  static void realize_when_idle(WebKitWebView* view);
  void start_first_page();
  void allow_automation();
  void start(const std::vector<std::string>& args);

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer self);
  static int on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer self);

  // The event once the application's window-event hook, if one is set, has seen it.
  static WindowEvent send_window_event(Window& window, WindowEventKind kind);
  // The focus-in (`Focused`) and focus-out (`Unfocused`) handler of a window.
  template <WindowEventKind Kind>
  static gboolean on_focus_change(GtkWidget*, GdkEvent*, gpointer window);
};

}  // namespace varu::desktop
