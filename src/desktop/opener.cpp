/*
 * Hands URLs and folders to the desktop's handlers through GIO. Two routes from the page lead to
 * open_url: the command that handle receives, and link clicks caught by on_decide_policy, which
 * on_window_created connects to the window's web view. Both test the permission set's URL patterns
 * first, because open_url doesn't. Revealing a file goes over D-Bus to the file manager instead,
 * with open_path on the parent folder as the fallback.
 */
#include "desktop/opener.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/log.h"

namespace varu::desktop {
namespace {

// Ignores case and wants something after the colon: "HTTPS:x" passes, a bare "tel:" doesn't. The
// size test comes first so that the comparison stays inside the view.
bool system_scheme(std::string_view url) {
  for (std::string_view s : {"http:", "https:", "mailto:", "tel:"})
    if (url.size() > s.size() && g_ascii_strncasecmp(url.data(), s.data(), s.size()) == 0) return true;
  return false;
}

// FALSE leaves the decision to the web view's default handling; TRUE says it was settled here.
// `data` is the App given to on_window_created.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* app = static_cast<App*>(data);
  // This cast holds for the two decision types let through above; a response decision is another
  // class.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // Navigations that aren't link clicks, such as reloads and form submissions, stay with the web
  // view.
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return FALSE;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const guint mods = webkit_navigation_action_get_modifiers(action);
  LinkClick click;
  click.url = webkit_uri_request_get_uri(request);
  click.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  click.button = webkit_navigation_action_get_mouse_button(action);
  click.ctrl = mods & GDK_CONTROL_MASK;
  click.shift = mods & GDK_SHIFT_MASK;
  click.meta = mods & (GDK_META_MASK | GDK_SUPER_MASK);
  click.alt = mods & GDK_MOD1_MASK;
  if (!link_goes_to_system(click) || !app->config().permissions.url_allowed(click.url)) return FALSE;
  // Ignored before the launch, so the page stays where it is even when no handler can be started.
  webkit_policy_decision_ignore(decision);
  if (auto r = OpenerPlugin::open_url(click.url); !r) log::warn("{}", r.error().message);
  return TRUE;
}

}  // namespace

bool link_goes_to_system(const LinkClick& click) {
  if (!system_scheme(click.url)) return false;
  const bool primary = click.button <= 1;
  // Ctrl or Shift is enough alone, whatever the button, target or other modifiers; Meta and Alt
  // hold back just the new-window case.
  return (click.new_window && primary && !click.meta && !click.alt) || click.ctrl || click.shift;
}

Result<void> OpenerPlugin::open_url(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "";
    if (err) g_error_free(err);
    return fail("couldn't open {}: {}", url, msg);
  }
  return {};
}

// The path becomes an escaped file URI, a space turning into %20, because the launcher takes URIs.
Result<void> OpenerPlugin::open_path(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return fail("{} doesn't exist", path.string());
  GFile* f = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(f);
  auto r = open_url(uri);
  g_free(uri);
  g_object_unref(f);
  return r;
}

// Returns before the file manager has answered, so failures can only reach the log.
void OpenerPlugin::reveal(const std::filesystem::path& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(f);
  g_object_unref(f);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // A heap copy, since the caller's `path` may be gone when the reply arrives. The callback
  // deletes it, or the branch below when there is no bus.
  auto folder = new std::filesystem::path(path.parent_path());
  if (!bus) {
    if (auto r = open_path(*folder); !r) log::warn("{}", r.error().message);
    delete folder;
    g_free(uri);
    return;
  }
  const gchar* uris[] = {uri, nullptr};
  // The variant copies the strings, so `uri` can be freed straight after the call. The wait for a
  // reply is limited to 3000 ms.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* dir = static_cast<std::filesystem::path*>(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        // No reply covers a missing file manager, an error and a timeout alike.
        if (reply) {
          g_variant_unref(reply);
        } else if (auto r = open_path(*dir); !r) {
          log::warn("{}", r.error().message);
        }
        delete dir;
      },
      folder);
  g_object_unref(bus);
  g_free(uri);
}

void OpenerPlugin::on_window_created(App& app, Window& window) {
  g_signal_connect(window.web_view(), "decide-policy", G_CALLBACK(on_decide_policy), &app);
}

// True means that the command belongs to this plugin, even when it was rejected; the paths
// returning true settle the call exactly once.
bool OpenerPlugin::handle(App& app, Window*, std::string_view command, const Invocation& call) {
  const auto args = call.args();
  if (command == "open_url") {
    const auto url = args.find("url");
    if (url == args.end() || !url->is_string()) {
      call.reject_message("command open_url missing required key url");
      return true;
    }
    const std::string u = url->get<std::string>();
    if (!app.config().permissions.url_allowed(u)) {
      call.reject_message(fmt::format("Not allowed to open url {}", u));
      return true;
    }
    if (auto r = open_url(u); !r)
      call.reject_message(r.error().message);
    else
      call.resolve(nlohmann::json(nullptr));
    return true;
  }
  if (command == "reveal_item_in_dir") {
    const auto path = args.find("path");
    if (path == args.end() || !path->is_string()) {
      call.reject_message("command reveal_item_in_dir missing required key path");
      return true;
    }
    const std::filesystem::path p = path->get<std::string>();
    // A relative path is refused too, as it would depend on the process's working directory.
    if (!p.is_absolute() || !std::filesystem::exists(p)) {
      call.reject_message(fmt::format("{} doesn't exist", p.string()));
      return true;
    }
    reveal(p);
    call.resolve(nlohmann::json(nullptr));
    return true;
  }
  return false;
}

}  // namespace varu::desktop
