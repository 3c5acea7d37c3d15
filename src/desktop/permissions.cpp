/*
 * Keeps what a page may call and open: a set of full command names and a list of URL patterns.
 * Grants only add up; allow, merge and allow_open_url return the object for chaining, and there is
 * no way to deny or take back. Whatever isn't granted is refused, so an empty object refuses
 * everything. The functions for the defaults build a fresh object on each call, which the
 * application merges into its own.
 */
#include "desktop/permissions.h"

#include <fmt/format.h>

#include "desktop/glob.h"

namespace varu::desktop {

namespace {

// Full name of a framework command: "plugin:<group>|<name>".
std::string plugin_command(std::string_view group, std::string_view name) {
  return fmt::format("plugin:{}|{}", group, name);
}

}  // namespace

// The names aren't checked against real commands: a misspelt one is stored and simply never
// matches. Granting a command twice changes nothing.
Permissions& Permissions::allow(std::string_view group, std::initializer_list<std::string_view> commands) {
  for (auto c : commands) commands_.insert(plugin_command(group, c));
  return *this;
}

Permissions& Permissions::merge(const Permissions& other) {
  commands_.insert(other.commands_.begin(), other.commands_.end());
  // Goes through allow_open_url so that patterns both sides share aren't stored twice.
  for (const auto& p : other.url_patterns_) allow_open_url(p);
  return *this;
}

Permissions& Permissions::allow_open_url(std::string_view pattern) {
  for (const auto& p : url_patterns_)
    if (p == pattern) return *this;
  url_patterns_.emplace_back(pattern);
  return *this;
}

// An exact, case-sensitive match. The set's transparent comparator lets the view be looked up
// without building a string.
bool Permissions::allowed(std::string_view command) const { return commands_.contains(command); }

// Reads the opposite way to `allowed`: an empty result means granted, a value is the refusal text.
std::optional<std::string> Permissions::check(std::string_view command) const {
  if (allowed(command)) return std::nullopt;
  return fmt::format("Command {} not allowed by ACL", command);
}

// One matching pattern is enough, so their order has no effect on the answer.
bool Permissions::url_allowed(std::string_view url) const {
  for (const auto& p : url_patterns_)
    if (glob_match(p, url, GlobMode::Text)) return true;
  return false;
}

Permissions Permissions::core_defaults() {
  Permissions p;
  p.allow("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                  "supports_multiple_windows", "version", "framework_version"});
  p.allow("event", {"emit", "emit_to", "listen", "unlisten"});
  p.allow("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  p.allow("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                   "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                   "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                   "set_checked", "set_enabled", "set_icon", "set_text", "text"});
  p.allow("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                   "resolve_directory"});
  p.allow("resources", {"close"});
  p.allow("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                   "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                   "set_title", "set_tooltip", "set_visible"});
  p.allow("webview", {"get_all_webviews", "internal_toggle_devtools", "set_webview_background_color",
                      "webview_position", "webview_size"});
  // Actions such as close, minimize and start_dragging aren't in this list; an application that
  // wants its pages to use them adds them with allow.
  p.allow("window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                     "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                     "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                     "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                     "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                     "primary_monitor", "scale_factor", "scene_identifier", "set_background_color", "theme",
                     "title"});
  return p;
}

Permissions Permissions::deep_link_defaults() {
  Permissions p;
  p.allow("deep-link", {"get_current"});
  return p;
}

Permissions Permissions::dialog_defaults() {
  Permissions p;
  p.allow("dialog", {"message", "open", "save"});
  return p;
}

Permissions Permissions::opener_defaults() {
  Permissions p;
  p.allow("opener", {"open_url", "reveal_item_in_dir"});
  // The web patterns include the slashes, so "https:x" isn't in scope. The patterns limit
  // open_url; reveal_item_in_dir takes a path and isn't matched against them.
  for (auto pat : {"mailto:*", "tel:*", "http://*", "https://*"}) p.allow_open_url(pat);
  return p;
}

}  // namespace varu::desktop
