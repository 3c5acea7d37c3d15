/*
 * Drives commands through the dispatcher fixture and reads the outcome from a presence handle the
 * tests keep hold of. One test covers the page command, the other the way from a settings patch to
 * the handle's enabled flag.
 */
#include "app/commands/online/presence_commands.h"

#include <gtest/gtest.h>

#include "app/commands/dispatch_test_support.h"
#include "app/play/online_state.h"
#include "app/play/presence_refresh.h"
#include "core/telemetry/telemetry.h"

namespace varu::app {
namespace {

using online::PresenceActivity;
using online::PresenceIdle;

class PresenceCommandsTest : public testing::CommandFixture {};

TEST_F(PresenceCommandsTest, PageReachesTheHandle) {
  // Without presence the command still answers null.
  EXPECT_EQ(call("presence_page", {{"page", "mods"}}).text, "null");

  auto online = std::make_shared<Online>(dir.path() / "join-codes.json");
  online->presence = online::make_presence_handle({});
  app.state().manage(online);
  auto* handle = online->presence.get();
  // The loop expects an idle activity carrying the page code, so the handle is made idle before
  // any page is set.
  online::presence_set_idle(handle);

  struct Case {
    std::string page;
    online::PresencePage code;
  };
  // Names match with their case: "mods" gives 4, while "Mods" falls to 0, the code "settings" also
  // gets.
  for (const auto& c : std::vector<Case>{{"mods", 4}, {"settings", 0}, {"datapacks", 8}, {"Mods", 0}}) {
    const auto r = call("presence_page", {{"page", c.page}});
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
    EXPECT_EQ(handle->value().page, c.code) << c.page;
    EXPECT_EQ(handle->value().activity, PresenceActivity(PresenceIdle{c.code})) << c.page;
  }
  // A missing or non-text page is refused and changes nothing.
  const auto version = handle->version();
  EXPECT_FALSE(call("presence_page").ok);
  EXPECT_FALSE(call("presence_page", {{"page", 3}}).ok);
  EXPECT_EQ(handle->version(), version);
}

TEST_F(PresenceCommandsTest, SettingsSwitchPresence) {
  auto online = std::make_shared<Online>(dir.path() / "join-codes.json");
  online->presence = online::make_presence_handle({});
  app.state().manage(online);
  // State is found by type, so the settings object is cast and registered as `PresenceSettings`,
  // not under its derived class.
  app.state().manage(std::static_pointer_cast<PresenceSettings>(std::make_shared<PlayPresenceSettings>(app)));
  app.state().manage(core::telemetry::usage_data_manager(dir.path(), true, core::SystemSummary{}, nullptr));

  // Switched off first, so the later true can only come from the second patch.
  ASSERT_TRUE(call("settings_set", {{"patch", {{"discordPresence", false}}}}).ok);
  EXPECT_FALSE(online->presence->value().enabled);
  ASSERT_TRUE(call("settings_set", {{"patch", {{"discordPresence", true}}}}).ok);
  EXPECT_TRUE(online->presence->value().enabled);
}

}  // namespace
}  // namespace varu::app
