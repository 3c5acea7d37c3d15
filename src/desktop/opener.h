// Opener: URLs and folders opened with the desktop's handlers.
//
// Front-end commands: "plugin:opener|open_url" {url} (only URLs that match
// the permission set's opener scope; others are refused with
// "Not allowed to open url {}") and "plugin:opener|reveal_item_in_dir"
// {path}. Link clicks in the page: a primary click (without Meta or Alt) on
// a link with target "_blank", or a link clicked with Ctrl or Shift held, is
// taken from the web view when its scheme is http, https, mailto or tel
// (and the scope allows it), and opened by the desktop instead.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/error.h"
#include "desktop/plugin.h"

namespace varu::desktop {

struct LinkClick {
  std::string url;
  bool new_window = false;  // target "_blank" and the like
  unsigned button = 0;      // 0: not a mouse click (keyboard), 1: primary
  bool ctrl = false, shift = false, meta = false, alt = false;
};

// Whether a link click goes to the desktop's handler instead of the page.
bool link_goes_to_system(const LinkClick& click);

class OpenerPlugin : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  void on_window_created(App& app, Window& window) override;
  bool handle(App& app, Window* window, std::string_view command, const Invocation& call) override;

  // Opens `url` with the desktop's default handler, without the front end's
  // scope check: for the application's own use.
  static Result<void> open_url(const std::string& url);
  static Result<void> open_path(const std::filesystem::path& path);
  // Shows `path` selected in the file manager (its folder opened where no
  // file manager answers on the session bus).
  static void reveal(const std::filesystem::path& path);
};

}  // namespace varu::desktop
