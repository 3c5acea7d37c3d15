/*
 * Assembles the desktop layer's configuration from fixed values; only the icon comes from the
 * caller. app_config calls the other two functions for the page's policy and its permitted
 * commands.
 */
#include "app/startup/app_config.h"

#include "core/sys.h"
#include "core/util/paths.h"

namespace varu::app {

// default-src covers the fetch directives that aren't listed, but base-uri and form-action don't
// fall back to it and need entries of their own. Inline styles are allowed, inline scripts are
// not. Images may come from any https host, while connect-src names no https source, so page
// scripts can't fetch from one.
desktop::ContentSecurityPolicy content_security_policy() {
  desktop::ContentSecurityPolicy csp;
  csp.add("base-uri", {"'none'"})
      .add("connect-src", {"'self'", "ipc:", "http://ipc.localhost", "asset:", "http://asset.localhost"})
      .add("default-src", {"'self'"})
      .add("font-src", {"'self'", "data:"})
      .add("form-action", {"'none'"})
      .add("frame-src", {"'none'"})
      .add("img-src", {"'self'", "asset:", "http://asset.localhost", "vthumb:", "http://vthumb.localhost", "https:",
                       "data:", "blob:"})
      .add("media-src", {"'self'", "asset:", "http://asset.localhost"})
      .add("object-src", {"'none'"})
      .add("script-src", {"'self'"})
      .add("style-src", {"'self'", "'unsafe-inline'"});
  return csp;
}

desktop::Permissions front_end_permissions() {
  desktop::Permissions p = desktop::Permissions::core_defaults();
  // The page draws its own title bar.
  p.allow("window", {"close", "minimize", "show", "set_focus", "start_dragging", "toggle_maximize"});
  p.merge(desktop::Permissions::deep_link_defaults());
  p.merge(desktop::Permissions::dialog_defaults());
  p.merge(desktop::Permissions::opener_defaults());
  return p;
}

desktop::AppConfig app_config(std::string icon_png) {
  desktop::AppConfig c;
  c.product_name = kProductName;
  c.version = std::string(core::kLauncherVersion);
  c.identifier = std::string(core::kAppIdentifier);
  desktop::WindowConfig main;
  main.label = "main";
  main.title = kProductName;
  main.page = "index.html";
  main.width = 1280;
  main.height = 800;
  main.min_width = 960;
  main.min_height = 600;
  // front_end_permissions grants the page `show`, with which it can reveal the window.
  main.visible = false;
  main.decorations = false;
  main.background = {8, 9, 12, 255};
  c.windows.push_back(main);
  c.csp = content_security_policy();
  // Names icons, screenshots and the icon cache rather than the whole data folder.
  c.asset_scope = desktop::AssetScope({
      "$APPDATA/instances/*/icon.png",
      "$APPDATA/instances/*/minecraft/screenshots/*",
      "$APPDATA/instances/*/minecraft/saves/*/icon.png",
      "$APPDATA/cache/icons/**",
  });
  c.permissions = front_end_permissions();
  c.icon_png = std::move(icon_png);
  return c;
}

}  // namespace varu::app
