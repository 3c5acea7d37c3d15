// The framework's own commands of the app, event and window groups.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/app.h"

namespace varu::desktop {
namespace {

using nlohmann::json;

// The target window: the "label" argument when given, else the caller.
Window* target_window(App& app, Window* caller, const json& args) {
  // A label that isn't a string is ignored and the caller is used. The result can be null, so the
  // command functions test it before use.
  if (auto it = args.find("label"); it != args.end() && it->is_string()) return app.window(it->get<std::string>());
  return caller;
}

json window_labels(App& app) {
  json labels = json::array();
  for (Window* x : app.windows()) labels.push_back(x->label());
  return labels;
}

json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }

json monitor_json(GdkMonitor* m) {
  // A missing monitor becomes JSON null, so callers can pass on GDK's answer without a test, for
  // example when no monitor is primary.
  if (!m) return nullptr;
  GdkRectangle g;
  // GDK measures in application pixels, not device pixels: a 3840x2160 screen at scale 2 gives
  // 1920x1080 here, with the scale factor sent beside it.
  gdk_monitor_get_geometry(m, &g);
  const char* model = gdk_monitor_get_model(m);
  // The model may be null, and a JSON string can't be built from a null pointer.
  return {{"name", model ? json(model) : json(nullptr)},
          {"position", {{"x", g.x}, {"y", g.y}}},
          {"size", {{"width", g.width}, {"height", g.height}}},
          {"scaleFactor", gdk_monitor_get_scale_factor(m)}};
}

// "dark" when the desktop prefers a dark theme, else "light".
std::string theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return "light";
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  // The name comes back as a copy owned by this function, hence the g_free below, which also
  // accepts null.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  // Either sign is enough: a theme called "Adwaita-dark" counts as dark even with the preference
  // off.
  const bool dark = prefer_dark || (name && g_str_has_suffix(name, "-dark"));
  g_free(name);
  return dark ? "dark" : "light";
}

// Reads three or four numbers in 0..255, alpha included, as GDK's 0..1 range: [255, 51, 0] gives
// red 1.0, green 0.2, blue 0 and the default alpha 1, which is opaque. Values out of range are
// clamped, so 300 also gives 1.0, and entries past the fourth are ignored. A missing or short
// array, or a non-number among the first four, gives nothing.
std::optional<GdkRGBA> color_arg(const json& args) {
  const auto c = args.find("color");
  if (c == args.end() || !c->is_array() || c->size() < 3) return std::nullopt;
  GdkRGBA rgba{0, 0, 0, 1};
  double* parts[] = {&rgba.red, &rgba.green, &rgba.blue, &rgba.alpha};
  for (size_t i = 0; i < c->size() && i < 4; ++i) {
    if (!(*c)[i].is_number()) return std::nullopt;
    *parts[i] = std::clamp((*c)[i].get<double>(), 0.0, 255.0) / 255.0;
  }
  return rgba;
}

// The colour shown where the page paints nothing: [r, g, b, a?] in 0..255.
void set_background(Window& w, std::string_view cmd, const json& args, const Invocation& call) {
  auto rgba = color_arg(args);
  if (!rgba) {
    call.reject_message(fmt::format("invalid args `color` for command `{}`", cmd));
    return;
  }
  webkit_web_view_set_background_color(w.web_view(), &*rgba);
  call.resolve(json(nullptr));
}

// Returns whether the command was answered, not whether it succeeded: a rejection also gives true.
// The window is looked up before the command name, so with no window even an unknown name is
// rejected as "window not found". Names are tried in the two tables first, then in the chain of
// comparisons.
bool window_command(App& app, Window* caller, std::string_view cmd, const Invocation& call) {
  const json args = call.args();
  Window* w = target_window(app, caller, args);
  if (!w) {
    call.reject_message("window not found");
    return true;
  }
  using Action = void (Window::*)();
  // Commands that need no argument and give no value. Both toggle names lead to the same method.
  static const std::pair<std::string_view, Action> actions[] = {
      {"show", &Window::show},
      {"hide", &Window::hide},
      {"close", &Window::close},
      {"minimize", &Window::minimize},
      {"unminimize", &Window::unminimize},
      {"maximize", &Window::maximize},
      {"unmaximize", &Window::unmaximize},
      {"toggle_maximize", &Window::toggle_maximize},
      {"internal_toggle_maximize", &Window::toggle_maximize},
      {"set_focus", &Window::set_focus},
  };
  for (const auto& [name, action] : actions)
    if (cmd == name) {
      // Answer first: "close" may destroy the window and its web view.
      call.resolve(json(nullptr));
      (w->*action)();
      // Leaves at once, since w may no longer exist after the action.
      return true;
    }
  using Query = bool (Window::*)() const;
  static const std::pair<std::string_view, Query> queries[] = {
      {"is_visible", &Window::is_visible},     {"is_maximized", &Window::is_maximized},
      {"is_minimized", &Window::is_minimized}, {"is_fullscreen", &Window::is_fullscreen},
      {"is_focused", &Window::is_focused},     {"is_decorated", &Window::is_decorated},
      {"is_resizable", &Window::is_resizable},
  };
  for (const auto& [name, query] : queries)
    if (cmd == name) {
      // Unlike the actions above, the method has to run before the answer, because its result is
      // the answer.
      call.resolve(json((w->*query)()));
      return true;
    }
  if (cmd == "start_dragging") {
    if (w->start_dragging())
      call.resolve(json(nullptr));
    else
      call.reject_message("no pointer press to drag from");
  } else if (cmd == "title") {
    call.resolve(json(w->title()));
  } else if (cmd == "inner_size") {
    call.resolve(size_json(w->inner_size()));
  } else if (cmd == "outer_size") {
    call.resolve(size_json(w->outer_size()));
  } else if (cmd == "outer_position" || cmd == "inner_position") {
    // Both position commands report the outer position.
    const Position p = w->outer_position();
    call.resolve(json{{"x", p.x}, {"y", p.y}});
  } else if (cmd == "scale_factor") {
    call.resolve(json(w->scale_factor()));
  } else if (cmd == "is_closable" || cmd == "is_minimizable" || cmd == "is_maximizable" || cmd == "is_enabled") {
    call.resolve(json(true));
  } else if (cmd == "get_all_windows") {
    call.resolve(window_labels(app));
  } else if (cmd == "theme") {
    call.resolve(json(theme()));
  } else if (cmd == "current_monitor") {
    // A GTK window has no GDK window until it is realized; until then the primary monitor is
    // reported instead.
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->gtk_window()));
    call.resolve(gw ? monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gw))
                    : monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default())));
  } else if (cmd == "primary_monitor") {
    call.resolve(monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default())));
  } else if (cmd == "available_monitors") {
    json all = json::array();
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) all.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    call.resolve(all);
  } else if (cmd == "set_background_color") {
    set_background(*w, cmd, args, call);
  } else if (cmd == "set_fullscreen") {
    // Without a "value" argument this counts as false and leaves fullscreen.
    w->set_fullscreen(args.value("value", false));
    call.resolve(json(nullptr));
  } else {
    // The call is still unanswered here, so the caller remains free to answer it.
    return false;
  }
  return true;
}

// Follows the same contract as window_command(): true once the call is answered, false for an
// unknown name. Views are addressed by their window's label, so the list of views is the list of
// windows and a view's size is its window's inner size.
bool webview_command(App& app, Window* caller, std::string_view cmd, const Invocation& call) {
  const json args = call.args();
  Window* w = target_window(app, caller, args);
  if (!w) {
    call.reject_message("webview not found");
    return true;
  }
  if (cmd == "get_all_webviews") {
    call.resolve(window_labels(app));
  } else if (cmd == "webview_size") {
    call.resolve(size_json(w->inner_size()));
  } else if (cmd == "webview_position") {
    call.resolve(json{{"x", 0}, {"y", 0}});  // the view fills its window
  } else if (cmd == "set_webview_background_color") {
    set_background(*w, cmd, args, call);
  } else if (cmd == "internal_toggle_devtools") {
    WebKitSettings* settings = webkit_web_view_get_settings(w->web_view());
    // The inspector is available only with developer extras enabled, so this comes before it is
    // shown.
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->web_view());
    // The inspector has a view of its own only while it is loaded, so a non-null result means it
    // is open and the toggle should close it.
    if (webkit_web_inspector_get_web_view(inspector))
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
    call.resolve(json(nullptr));
  } else {
    return false;
  }
  return true;
}

// Events from the page go out through App::emit(). Both emit names take the same path, and only
// "event" and "payload" are read from the arguments.
bool event_command(App& app, Window*, std::string_view cmd, const Invocation& call) {
  const json args = call.args();
  if (cmd == "listen" || cmd == "unlisten") {
    // The page keeps its own listeners; nothing to do here.
    call.resolve(json(nullptr));
    return true;
  }
  if (cmd != "emit" && cmd != "emit_to") return false;
  const auto ev = args.find("event");
  if (ev == args.end() || !ev->is_string()) {
    call.reject_message("command emit missing required key event");
    return true;
  }
  // A missing payload is sent as null, which is also what the bridge's emit() puts in place of
  // undefined.
  const json payload = args.value("payload", json(nullptr));
  // A false result is reported to the page as a bad event name, so the promise rejects instead of
  // resolving for an event that wasn't accepted.
  if (!app.emit(ev->get<std::string>(), payload)) {
    call.reject_message("invalid event name");
    return true;
  }
  call.resolve(json(nullptr));
  return true;
}

// Needs no window: the name, version and identifier come from the application's configuration, and
// the other answers are fixed.
bool app_command(App& app, std::string_view cmd, const Invocation& call) {
  const auto& c = app.config();
  if (cmd == "name") {
    call.resolve(json(c.product_name));
  } else if (cmd == "version") {
    call.resolve(json(c.version));
  } else if (cmd == "identifier") {
    call.resolve(json(c.identifier));
  } else if (cmd == "framework_version") {
    call.resolve(json("1.0.0"));
  } else if (cmd == "supports_multiple_windows") {
    call.resolve(json(false));
  } else if (cmd == "bundle_type") {
    call.resolve(json(nullptr));
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Routes a framework command by its group: "plugin:window|show" belongs to group "window" with the
// command "show". True means the call has been resolved or rejected and must not be answered
// again. False means the group or command is unknown and the call is untouched. The window is the
// caller and may be null; the window and webview groups then need a "label" argument to find their
// target.
bool handle_core_command(App& app, Window* window, std::string_view group, std::string_view command,
                         const Invocation& call) {
  if (group == "window") return window_command(app, window, command, call);
  if (group == "event") return event_command(app, window, command, call);
  if (group == "webview") return webview_command(app, window, command, call);
  if (group == "app") return app_command(app, command, call);
  return false;
}

}  // namespace varu::desktop
