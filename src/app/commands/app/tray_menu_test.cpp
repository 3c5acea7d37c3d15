/*
 * Drives the tray commands through the invoke gate against a real tray and compares the JSON
 * answers and the item texts. Each test needs a desktop session, builds its own application and
 * command table, and puts the menu into the managed state itself, which also lets it check the
 * behaviour before that step.
 */
#include "app/commands/app/tray_menu.h"

#include <gtest/gtest.h>

#include "app/commands/dispatcher.h"
#include "tests/support/desktop_session.h"

namespace varu::app {
namespace {

// Answers of direct commands arrive before the gate returns.
struct Answer {
  bool ok = false;
  std::string json;
  // The reply callback writes into this object, so an Answer must outlive its Invocation; the
  // tests declare it first for that reason.
  desktop::Invocation call(std::string args, std::string name = "tray_words") {
    return desktop::Invocation(std::move(name), std::move(args), "main", [this](bool k, std::string j) {
      ok = k;
      json = std::move(j);
    });
  }
};

TEST(TrayWords, ChangesBothTextsOrNeither) {
  VARU_REQUIRE_DESKTOP();
  desktop::App app(desktop::AppConfig{}, nullptr);
  auto menu = build_tray(app);
  ASSERT_TRUE(menu) << menu.error().message;
  EXPECT_EQ(menu->open->text(), "Open Varu Launcher");
  EXPECT_EQ(menu->quit->text(), "Quit Varu Launcher");
  CommandTable table;
  add_tray_commands(table);

  {
    // The arguments are read first, by their description: these are whole.
    Answer a;
    // With valid arguments the refusal can only come from the state, which isn't managed yet.
    auto call = a.call(R"({"open":"Open","quit":"Quit"})");
    ASSERT_TRUE(invoke_gate(app, table, call));
    EXPECT_EQ(a.json, "\"state not managed for field `tray_menu` on command `tray_words`. You must call `.manage()` "
                      "before using this command\"");
  }
  // The managed copy shares its items with `menu` through the shared pointers, so texts set by the
  // command are visible through `menu` below.
  app.state().manage(*menu);

  // The cases run in order on one menu and texts carry over. The two refused ones come first and
  // must leave the starting texts, even though their "open" is valid; the last shows that empty
  // texts are accepted.
  struct Case {
    const char* args;
    bool ok;
    const char* open;
    const char* quit;
  } cases[] = {
      {R"({"open":"Ouvrir"})", false, "Open Varu Launcher", "Quit Varu Launcher"},
      {R"({"open":"Ouvrir","quit":7})", false, "Open Varu Launcher", "Quit Varu Launcher"},
      {R"({"open":"Ouvrir","quit":"Quitter"})", true, "Ouvrir", "Quitter"},
      {R"({"open":"","quit":""})", true, "", ""},
  };
  for (const auto& c : cases) {
    Answer a;
    auto call = a.call(c.args);
    ASSERT_TRUE(invoke_gate(app, table, call));
    EXPECT_EQ(a.ok, c.ok) << c.args << " " << a.json;
    // For a refused case the wording isn't compared, only that it fails and changes nothing.
    if (c.ok) {
      EXPECT_EQ(a.json, "null");
    }
    EXPECT_EQ(menu->open->text(), c.open) << c.args;
    EXPECT_EQ(menu->quit->text(), c.quit) << c.args;
  }
}

TEST(TrayStatus, IsNotShownWithoutAHost) {
  VARU_REQUIRE_DESKTOP();
  desktop::App app(desktop::AppConfig{}, nullptr);
  CommandTable table;
  add_tray_commands(table);
  // No tray built, then a tray no host took (the test's bus has none).
  EXPECT_FALSE(tray_shown(app.state()));
  // Building succeeds even without a host, so a built tray alone doesn't prove that an icon is
  // visible.
  auto menu = build_tray(app);
  ASSERT_TRUE(menu) << menu.error().message;
  app.state().manage(*menu);
  EXPECT_FALSE(tray_shown(app.state()));
  Answer a;
  auto call = a.call("{}", "tray_status");
  ASSERT_TRUE(invoke_gate(app, table, call));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"({"shown":false})");
}

}  // namespace
}  // namespace varu::app
