/*
 * Calls the configuration functions directly and checks the values they return; no App is built.
 */
#include "app/startup/app_config.h"
#include "desktop/minisign.h"

#include <gtest/gtest.h>

namespace varu::app {
namespace {

TEST(AppConfig, MainWindowStartsHiddenWithoutDecorations) {
  const auto c = app_config("");
  // Stops the test on a wrong count, since windows[0] below needs an entry.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Varu Launcher");
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280, 800));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(960, 600));
  EXPECT_EQ(std::tuple(w.background.r, w.background.g, w.background.b, w.background.a),
            std::tuple(8, 9, 12, 255));
  EXPECT_EQ(c.version, VARU_LAUNCHER_VERSION);
}

// Looks for pieces of the finished header text, so the order in which sources were added and the
// single spaces between them count, above all for img-src.
TEST(AppConfig, PolicyLimitsThePage) {
  const std::string h = content_security_policy().header();
  for (const char* directive : {"script-src 'self'", "frame-src 'none'", "form-action 'none'", "object-src 'none'",
                                "base-uri 'none'", "style-src 'self' 'unsafe-inline'"})
    EXPECT_NE(h.find(directive), std::string::npos) << directive << " in " << h;
  EXPECT_NE(h.find("img-src 'self' asset: http://asset.localhost vthumb: http://vthumb.localhost https: data: blob:"),
            std::string::npos)
      << h;
}

// A command allowed as "minimize" for "window" is asked for here as "plugin:window|minimize".
// front_end_permissions doesn't name the event command itself, so that grant has to come from one
// of the default sets it merges.
TEST(AppConfig, PageMayUseItsTitleBarCommandsOnly) {
  const auto p = front_end_permissions();
  for (const char* granted : {"plugin:window|start_dragging", "plugin:window|minimize", "plugin:window|close",
                              "plugin:window|toggle_maximize", "plugin:deep-link|get_current", "plugin:dialog|message",
                              "plugin:opener|open_url", "plugin:event|listen"})
    EXPECT_TRUE(p.allowed(granted)) << granted;
  // `hide` stays refused although its counterpart `show` is granted.
  for (const char* refused : {"plugin:window|set_size", "plugin:window|set_fullscreen", "plugin:window|hide"})
    EXPECT_FALSE(p.allowed(refused)) << refused;
  EXPECT_TRUE(p.url_allowed("https://example.org/x"));
  EXPECT_FALSE(p.url_allowed("file:///etc/passwd"));
}

}  // namespace
}  // namespace varu::app

namespace varu::app {
namespace {

// The error message is read only when parsing failed, as a parsed key has none.
TEST(AppConfig, UpdaterKeyIsAMinisignPublicKey) {
  auto key = desktop::parse_minisign_key(kUpdaterPublicKey);
  EXPECT_TRUE(key) << (key ? "" : key.error().message);
}

}  // namespace
}  // namespace varu::app
