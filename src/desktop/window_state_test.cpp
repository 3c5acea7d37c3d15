/*
 * Checks the saved window state first as plain text, then through whole runs of a test app. In
 * those runs the page invokes a "ready" command, whose handler changes or measures the window and
 * then ends the app. The restore test depends on order: its first run writes the file that the
 * later runs read.
 */
#include "desktop/window_state.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/desktop_session.h"
#include "tests/support/desktop_test_app.h"

namespace varu::desktop {
namespace {

using nlohmann::json;

TEST(WindowStateFile, RoundTripsAndRefusesDamagedText) {
  WindowStates states;
  // Fields go by position: width, height, x, y, maximized, visible, decorated, fullscreen. All
  // four flags are the opposite of their defaults, so one lost on the way would show.
  states["main"] = {1000, 700, 50, 60, true, false, false, true};
  const std::string text = write_window_states(states);
  auto back = parse_window_states(text);
  ASSERT_TRUE(back.has_value());
  const WindowState& s = back->at("main");
  EXPECT_EQ(s.width, 1000);
  EXPECT_EQ(s.y, 60);
  EXPECT_TRUE(s.maximized);
  EXPECT_FALSE(s.visible);
  EXPECT_FALSE(s.decorated);
  EXPECT_TRUE(s.fullscreen);
  // In turn: empty text, a root that isn't an object, a wrong type, missing fields and JSON that
  // is cut off.
  for (const char* bad : {"", "[]", "{\"main\":{\"width\":\"wide\"}}", "{\"main\":{\"width\":1}}", "{\"main\":"})
    EXPECT_FALSE(parse_window_states(bad).has_value()) << bad;
}

// A FIFO (or a folder) where the window sizes are kept doesn't stop the
// start: the sizes start from their defaults and the window comes up.
TEST(WindowStatePlugin, AFifoInPlaceOfTheFileDoesntStopTheStart) {
  VARU_REQUIRE_DISPLAY();
  const AppConfig config = testing::test_app_config();
  const std::filesystem::path folder = std::filesystem::path(g_get_user_config_dir()) / config.identifier;
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / kWindowStateFile;
  // Clears what an earlier run left, since mkfifo fails when the path exists.
  std::filesystem::remove_all(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // Set only by the page's command, so the test also proves that the page loaded, beyond the exit
  // code.
  bool ready = false;
  {
    App app(config, testing::page_assets("window.__VARU__.invoke('ready');"));
    app.add_plugin(std::make_unique<WindowStatePlugin>());
    app.register_command("ready", [&](Invocation call) {
      call.resolve(json(nullptr));
      ready = true;
      app.exit(0);
    });
    ASSERT_EQ(testing::run_bounded(app), 0);
  }
  EXPECT_TRUE(ready);
  std::filesystem::remove_all(folder);
}

TEST(WindowStatePlugin, RestoresSizeAndPositionOnTheNextStart) {
  VARU_REQUIRE_DISPLAY();
  AppConfig config = testing::test_app_config();
  config.windows[0].visible = true;
  std::filesystem::path file;
  {
    App app(config, testing::page_assets("window.__VARU__.invoke('ready');"));
    app.add_plugin(std::make_unique<WindowStatePlugin>());
    app.register_command("ready", [&](Invocation call) {
      call.resolve(json(nullptr));
      GtkWindow* w = app.window("main")->gtk_window();
      gtk_window_resize(w, 1000, 700);
      gtk_window_move(w, 50, 60);
      // Resizes and moves are requests that the window system answers later. The delay lets them
      // take effect before the exit, when the plugin reads the geometry back.
      testing::after_ms(400, [&] { app.exit(0); });
    });
    ASSERT_EQ(testing::run_bounded(app), 0);
    file = app.app_config_dir() / kWindowStateFile;
  }
  std::ifstream in(file);
  ASSERT_TRUE(in.good()) << file;
  const json saved = json::parse(in);
  EXPECT_EQ(saved["main"]["width"], 1000);
  EXPECT_EQ(saved["main"]["x"], 50);
  EXPECT_EQ(saved["main"]["visible"], true);
  EXPECT_EQ(saved["main"]["decorated"], false);

  // Second start: the saved geometry comes back; a window configured hidden
  // stays hidden although it was visible when saved.
  for (bool visible_at_start : {true, false}) {
    // The second pass reads the file that the first one saved at its exit, with the window
    // visible, and must still come up hidden.
    config.windows[0].visible = visible_at_start;
    App app(config, testing::page_assets("window.__VARU__.invoke('ready');"));
    app.add_plugin(std::make_unique<WindowStatePlugin>());
    Size size;
    Position pos;
    // Starts as the opposite of what is expected, so a measurement that never ran fails the test.
    bool visible = !visible_at_start;
    app.register_command("ready", [&](Invocation call) {
      call.resolve(json(nullptr));
      testing::after_ms(300, [&] {
        Window* w = app.window("main");
        visible = w->is_visible();
        size = w->outer_size();
        pos = w->outer_position();
        app.exit(0);
      });
    });
    ASSERT_EQ(testing::run_bounded(app), 0);
    EXPECT_EQ(visible, visible_at_start);
    EXPECT_EQ(size.width, 1000);
    EXPECT_EQ(size.height, 700);
    // For the hidden window only the size is compared, not the position.
    if (visible_at_start) {
      EXPECT_EQ(pos.x, 50);
      EXPECT_EQ(pos.y, 60);
    }
  }
}

}  // namespace
}  // namespace varu::desktop
