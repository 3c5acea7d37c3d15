#include "desktop/file_drop.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/window.h"

namespace varu::desktop {
namespace {

// One window's drag in progress. WebKitGTK asks for a drag's data while the
// pointer moves over the view, before the drop, so the paths are kept for
// that drag (held by a reference, so a later drag can't take its address)
// until it is dropped.
struct DropWatch {
  App* app = nullptr;
  std::string event;
  GdkDragContext* drag = nullptr;
  std::vector<std::string> paths;

  void forget() {
    if (drag) g_object_unref(drag);
    drag = nullptr;
    paths.clear();
  }
  ~DropWatch() { forget(); }
};

void on_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint, gpointer user) {
  auto* watch = static_cast<DropWatch*>(user);
  if (gtk_drag_get_source_widget(drag)) return;  // a drag inside the application
  if (watch->drag != drag) {
    watch->forget();
    watch->drag = GDK_DRAG_CONTEXT(g_object_ref(drag));
  }
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  // A drag offers several kinds of data; one without URIs keeps those seen.
  if (!uris.empty()) watch->paths = local_paths_of(uris);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint, gpointer user) {
  auto* watch = static_cast<DropWatch*>(user);
  if (drag == watch->drag && !watch->paths.empty()) {
    const double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
    const double scale = zoom > 0 ? zoom : 1;
    watch->app->emit(watch->event, file_drop_json(watch->paths, x / scale, y / scale));
  }
  watch->forget();
  return FALSE;  // the page gets its drop too
}

// A file dropped where the page doesn't take it would be opened in place of
// the page: the web view never goes to a local file on its own.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || g_ascii_strncasecmp(uri, "file:", 5) != 0) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

std::vector<std::string> local_paths_of(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  for (const std::string& uri : uris) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    const bool here = !host || g_ascii_strcasecmp(host, "localhost") == 0 || g_strcmp0(host, g_get_host_name()) == 0;
    if (path && here) out.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return out;
}

nlohmann::json file_drop_json(const std::vector<std::string>& paths, double x, double y) {
  return nlohmann::json{{"paths", paths}, {"x", x}, {"y", y}};
}

void FileDropPlugin::on_window_created(App& app, Window& window) {
  auto* watch = new DropWatch{&app, event_};
  const auto free_watch = +[](gpointer data, GClosure*) { delete static_cast<DropWatch*>(data); };
  GtkWidget* view = GTK_WIDGET(window.web_view());
  g_signal_connect_data(view, "drag-data-received", G_CALLBACK(on_data), watch, free_watch, GConnectFlags(0));
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), watch);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace varu::desktop
