/*
 * Carries window geometry from one run to the next, keyed by window label. The start reads the
 * JSON file into states_, and each window created afterwards looks up its label there and has
 * size, position and flags applied. The closing and exit hooks capture the app's windows into the
 * same map and write it out whole. Meanwhile a configure-event handler keeps normal_ up to date,
 * so a maximised window can still be saved with its ordinary size. on_start has to come first,
 * since it sets both file_ and states_.
 */
#include "desktop/window_state.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "base/regular_file.h"
#include "desktop/app.h"
#include "desktop/atomic_file.h"
#include "desktop/log.h"

namespace varu::desktop {
namespace {

// Far above any real file of window sizes.
constexpr std::size_t kWindowStateLimit = 1 << 20;

// True when the rectangle overlaps a monitor by at least one pixel; touching edges don't count. On
// a monitor 1920 wide at x 0, a window at x 1900 passes and one at x 1920 doesn't.
bool on_some_monitor(int x, int y, int w, int h) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    if (x < g.x + g.width && x + w > g.x && y < g.y + g.height && y + h > g.y) return true;
  }
  return false;
}

// The window's current size and position, nothing else.
WindowState geometry_of(const Window& w) {
  WindowState s;
  const Size size = w.outer_size();
  const Position pos = w.outer_position();
  s.width = size.width;
  s.height = size.height;
  s.x = pos.x;
  s.y = pos.y;
  return s;
}

}  // namespace

std::optional<WindowStates> parse_window_states(const std::string& text) {
  // With exceptions turned off, broken JSON comes back as a discarded value; the try below is for
  // missing keys and wrong types.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  WindowStates out;
  try {
    for (const auto& [label, v] : doc.items()) {
      WindowState s;
      // at() throws on a missing key and get() on a wrong type, so one bad entry makes the whole
      // text count as damaged and no partial map is returned.
      s.width = v.at("width").get<int>();
      s.height = v.at("height").get<int>();
      s.x = v.at("x").get<int>();
      s.y = v.at("y").get<int>();
      s.maximized = v.at("maximized").get<bool>();
      s.visible = v.at("visible").get<bool>();
      s.decorated = v.at("decorated").get<bool>();
      s.fullscreen = v.at("fullscreen").get<bool>();
      out[label] = s;
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return out;
}

std::string write_window_states(const WindowStates& states) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [label, s] : states)
    doc[label] = {{"width", s.width},         {"height", s.height},   {"x", s.x},
                  {"y", s.y},                 {"maximized", s.maximized}, {"visible", s.visible},
                  {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
  return doc.dump(2) + "\n";
}

void WindowStatePlugin::on_start(App& app, const std::vector<std::string>&) {
  file_ = app.app_config_dir() / kWindowStateFile;
  // The config folder is the user's: a FIFO or a huge file put there must
  // neither stop the start nor be read.
  auto text = base::read_regular_file(file_.c_str(), kWindowStateLimit);
  if (!text) {
    // No file is the normal case on a first run, so it passes without a warning.
    if (text.error() != ENOENT)
      log::warn(
          "{} can't be read ({}): window sizes start from their defaults", file_.string(),
          text.error() == base::kNotRegularFile ? std::string("not a regular file") : std::strerror(text.error()));
    return;
  }
  if (auto states = parse_window_states(*text))
    states_ = std::move(*states);
  else
    log::warn("{} is damaged: window sizes start from their defaults", file_.string());
}

void WindowStatePlugin::on_window_created(App&, Window& window) {
  // A C callback can't capture, so the plugin and window travel as a heap pair, which the
  // closure's destroy notifier deletes. Both must outlive the signal connection.
  g_signal_connect_data(window.gtk_window(), "configure-event",
                   reinterpret_cast<GCallback>(+[](GtkWidget*, GdkEventConfigure*, gpointer data) -> gboolean {
                     auto* pair = static_cast<std::pair<WindowStatePlugin*, Window*>*>(data);
                     Window& w = *pair->second;
                     if (!w.is_maximized() && !w.is_fullscreen()) pair->first->normal_[w.label()] = geometry_of(w);
                     return FALSE;
                   }),
                   new std::pair<WindowStatePlugin*, Window*>(this, &window),
                   [](gpointer data, GClosure*) { delete static_cast<std::pair<WindowStatePlugin*, Window*>*>(data); },
                   G_CONNECT_DEFAULT);

  auto it = states_.find(window.label());
  if (it == states_.end()) return;
  const WindowState& s = it->second;
  const WindowConfig& c = window.config();
  // The configured minimum may have grown since the save: a saved width of 300 with a minimum of
  // 400 gives 400. The raised size is also the one tested against the monitors.
  const int w = std::max(s.width, c.min_width), h = std::max(s.height, c.min_height);
  if (w > 0 && h > 0) gtk_window_set_default_size(window.gtk_window(), w, h);
  if (on_some_monitor(s.x, s.y, w, h)) gtk_window_move(window.gtk_window(), s.x, s.y);
  window.set_decorations(s.decorated);
  if (s.maximized) window.maximize();
  if (s.fullscreen) window.set_fullscreen(true);
  // No branch here hides a window; one saved hidden is just not shown from here.
  if (s.visible && c.visible) window.show();
}

void WindowStatePlugin::capture(Window& window) {
  auto n = normal_.find(window.label());
  // With 1000x700 in normal_ and the window now maximised, 1000x700 is saved together with
  // maximized true. Without a normal_ entry the current geometry has to do.
  WindowState s = n != normal_.end() && (window.is_maximized() || window.is_fullscreen()) ? n->second
                                                                                          : geometry_of(window);
  s.maximized = window.is_maximized();
  s.visible = window.is_visible();
  s.decorated = window.is_decorated();
  s.fullscreen = window.is_fullscreen();
  states_[window.label()] = s;
}

Result<void> WindowStatePlugin::save(App& app) {
  // Only the app's present windows are refreshed; entries for other labels stay in states_ and are
  // written again.
  for (Window* w : app.windows()) capture(*w);
  std::error_code ec;
  // ec isn't looked at: the result of the write is what the caller gets.
  std::filesystem::create_directories(file_.parent_path(), ec);
  return write_file_atomic(file_, write_window_states(states_));
}

void WindowStatePlugin::on_window_closing(App& app, Window&) {
  // A failed save is only logged, so it doesn't hold up the closing.
  if (auto r = save(app); !r) log::warn("couldn't save the window state: {}", r.error().message);
}

void WindowStatePlugin::on_exit(App& app) {
  if (auto r = save(app); !r) log::warn("couldn't save the window state: {}", r.error().message);
}

}  // namespace varu::desktop
