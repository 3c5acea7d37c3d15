// The framework's own commands of the app, event and window groups.
#include <nlohmann/json.hpp>

#include "desktop/app.h"

namespace varu::desktop {
namespace {

using nlohmann::json;

// The target window: the "label" argument when given, else the caller.
Window* target_window(App& app, Window* caller, const json& args) {
  if (auto it = args.find("label"); it != args.end() && it->is_string()) return app.window(it->get<std::string>());
  return caller;
}

json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }

bool window_command(App& app, Window* caller, std::string_view cmd, const Invocation& call) {
  const json args = call.args();
  Window* w = target_window(app, caller, args);
  if (!w) {
    call.reject_message("window not found");
    return true;
  }
  using Action = void (Window::*)();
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
    const Position p = w->outer_position();
    call.resolve(json{{"x", p.x}, {"y", p.y}});
  } else if (cmd == "scale_factor") {
    call.resolve(json(w->scale_factor()));
  } else if (cmd == "is_closable" || cmd == "is_minimizable" || cmd == "is_maximizable" || cmd == "is_enabled") {
    call.resolve(json(true));
  } else if (cmd == "get_all_windows") {
    json labels = json::array();
    for (Window* x : app.windows()) labels.push_back(x->label());
    call.resolve(labels);
  } else if (cmd == "set_fullscreen") {
    w->set_fullscreen(args.value("value", false));
    call.resolve(json(nullptr));
  } else {
    return false;
  }
  return true;
}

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
  const json payload = args.value("payload", json(nullptr));
  if (!app.emit(ev->get<std::string>(), payload)) {
    call.reject_message("invalid event name");
    return true;
  }
  call.resolve(json(nullptr));
  return true;
}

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

bool handle_core_command(App& app, Window* window, std::string_view group, std::string_view command,
                         const Invocation& call) {
  if (group == "window") return window_command(app, window, command, call);
  if (group == "event") return event_command(app, window, command, call);
  if (group == "app") return app_command(app, command, call);
  return false;
}

}  // namespace varu::desktop
