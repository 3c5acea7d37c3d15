// Helpers for tests of the desktop layer: a front end of one page and one
// script served from memory, a test configuration, and a bounded run.
#pragma once

#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "desktop/app.h"
#include "tests/support/desktop_session.h"

// For tests with windows: a desktop session (desktop_session.h) whose
// display opens; skipped otherwise.
#define VARU_REQUIRE_DISPLAY()                                                   \
  do {                                                                           \
    VARU_REQUIRE_DESKTOP();                                                      \
    if (!::varu::desktop::App::display_available()) GTEST_SKIP() << "no display"; \
  } while (0)

namespace varu::testing {

inline desktop::AssetProvider page_assets(std::string script) {
  auto files = std::make_shared<std::map<std::string, desktop::Asset>>();
  (*files)["/index.html"] = {"text/html",
                             "<!doctype html><html><head><script src=\"app.js\"></script></head><body></body></html>"};
  (*files)["/app.js"] = {"text/javascript", std::move(script)};
  return [files](std::string_view path) -> std::optional<desktop::Asset> {
    auto it = files->find(std::string(path));
    if (it == files->end()) return std::nullopt;
    return it->second;
  };
}

// One hidden, undecorated "main" window of 1280x800 (at least 960x600), an
// ephemeral web context, a policy close to the launcher's, and the core
// permissions plus the window commands a custom title bar needs.
inline desktop::AppConfig test_app_config() {
  desktop::AppConfig c;
  c.product_name = "Test App";
  c.version = "1.2.3";
  c.identifier = "dev.varu.test.app" + std::to_string(::getpid());
  c.ephemeral = true;
  desktop::WindowConfig w;
  w.label = "main";
  w.title = "Test";
  w.width = 1280;
  w.height = 800;
  w.min_width = 960;
  w.min_height = 600;
  w.visible = false;
  w.decorations = false;
  w.background = {8, 9, 12, 255};
  c.windows.push_back(w);
  c.csp.add("default-src", {"'self'"})
      .add("script-src", {"'self'"})
      .add("connect-src", {"'self'", "ipc:", "asset:"})
      .add("img-src", {"'self'", "asset:"});
  c.permissions = desktop::Permissions::core_defaults();
  c.permissions.allow("window", {"close", "minimize", "show", "set_focus", "start_dragging", "toggle_maximize"});
  return c;
}

// Runs the app with `args` as its command line until something calls exit;
// fails the test after 30 s.
inline int run_bounded(desktop::App& app, std::vector<std::string> args = {"desktop-test"}) {
  guint timer = g_timeout_add_seconds(
      30,
      [](gpointer data) -> gboolean {
        ADD_FAILURE() << "timed out";
        static_cast<desktop::App*>(data)->exit(99);
        return G_SOURCE_REMOVE;
      },
      &app);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int code = app.run(static_cast<int>(args.size()), argv.data());
  g_source_remove(timer);
  return code;
}

// Calls fn on the main loop after `ms` milliseconds.
inline void after_ms(unsigned ms, std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

}  // namespace varu::testing
