/*
 * Checks that the setters move the version and the signal count on together, and only for a real
 * change, and that page names map to their codes. One test walks a single handle through idle,
 * page, game and enabled changes, so its expected counts build on the steps before them.
 */
#include "online/presence/input.h"

#include <gtest/gtest.h>

namespace varu::online {
namespace {

TEST(PresenceInputTest, MovesOnOnlyForAChange) {
  auto wake = std::make_shared<PresenceWake>();
  auto handle = make_presence_handle({}, wake);
  auto* h = handle.get();
  presence_set_idle(h);
  presence_set_idle(h);
  // The first call turned the unset activity into idle on page 0; the second changed nothing.
  EXPECT_EQ(h->version(), 1u);
  EXPECT_EQ(wake->signals, 1u);
  presence_set_page(h, parse_presence_page("servers"));  // idle follows the page
  EXPECT_EQ(h->value().activity, PresenceActivity(PresenceIdle{3}));
  PresenceGame g{.instance_name = "A", .started_at = 5};
  presence_set_playing(h, g);
  presence_set_playing(h, g);  // an equal game wakes nobody
  // Idle, page and game make three changes.
  EXPECT_EQ(h->version(), 3u);
  EXPECT_EQ(wake->signals, 3u);
  presence_set_page(h, 4);  // a page change while playing keeps the game
  EXPECT_EQ(h->value().activity, PresenceActivity(g));
  EXPECT_EQ(h->value().page, 4);
  presence_set_idle(h);
  EXPECT_EQ(h->value().activity, PresenceActivity(PresenceIdle{4}));
  presence_set_enabled(h, false);
  presence_set_enabled(h, false);
  EXPECT_FALSE(h->value().enabled);
  // Page 4, idle again and the switch-off add three more.
  EXPECT_EQ(h->version(), 6u);

  // Without a handle nothing happens; a dropped handle closes the cell.
  presence_set_idle(nullptr);
  presence_set_page(nullptr, 2);
  presence_set_enabled(nullptr, true);
  presence_set_playing(nullptr, g);
  // The cell is shared first, so it outlives the handle whose destructor closes it.
  auto cell = handle->shared_cell();
  handle.reset();
  EXPECT_TRUE(cell->closed());
}

TEST(PresenceInputTest, PageNames) {
  const std::vector<std::pair<std::string, PresencePage>> cases = {
      {"games", 1},         {"library", 2}, {"servers", 3},   {"mods", 4},  {"modpacks", 5},
      {"resourcepacks", 6}, {"shaders", 7}, {"datapacks", 8}, {"Mods", 0},  {"", 0},
      {"settings", 0},      {"mods ", 0}};
  for (const auto& [name, code] : cases) EXPECT_EQ(parse_presence_page(name), code) << name;
}

}  // namespace
}  // namespace varu::online
