// The permission set for the framework's own commands ("plugin:<group>|<name>",
// for example "plugin:window|start_dragging"). A command outside the set is
// refused with "Command {} not allowed by ACL" before anything runs. The
// application's own commands are not governed by it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varu::desktop {

class Permissions {
 public:
  // Grants `commands` of `group`.
  Permissions& allow(std::string_view group, std::initializer_list<std::string_view> commands);
  // Grants every command of `other` too, URL scopes included.
  Permissions& merge(const Permissions& other);
  // URL patterns (glob.h, text mode) the opener's `open_url` accepts.
  Permissions& allow_open_url(std::string_view pattern);

  bool allowed(std::string_view command) const;
  // The refusal for a command outside the set, or nothing when it is granted.
  std::optional<std::string> check(std::string_view command) const;
  bool url_allowed(std::string_view url) const;

  // The framework's default grants: the core set (app, events, images, menus,
  // paths, resources, tray, webviews, windows' read-only queries and their
  // internal toggle), and the defaults of the deep-link, dialog and opener
  // plugins (the opener's URL scope: mailto, tel, http and https).
  static Permissions core_defaults();
  static Permissions deep_link_defaults();
  static Permissions dialog_defaults();
  static Permissions opener_defaults();

 private:
  std::set<std::string, std::less<>> commands_;
  std::vector<std::string> url_patterns_;
};

}  // namespace varu::desktop
