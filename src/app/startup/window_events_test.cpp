#include "app/startup/window_events.h"

#include <gtest/gtest.h>

namespace varu::app {
namespace {

TEST(CloseAction, HidesOnlyWhereSomethingBringsTheWindowBack) {
  struct Case {
    bool close_to_tray, tray_shown, game_running;
    CloseAction want;
  } cases[] = {
      {true, true, false, CloseAction::HideToTray},
      {true, true, true, CloseAction::HideToTray},
      // No tray host: the setting can't be honoured, the close quits (after
      // the running games, with the window hidden meanwhile).
      {true, false, false, CloseAction::Close},
      {true, false, true, CloseAction::HideUntilGamesEnd},
      {false, true, false, CloseAction::Close},
      {false, true, true, CloseAction::HideUntilGamesEnd},
      {false, false, false, CloseAction::Close},
  };
  for (const auto& c : cases)
    EXPECT_EQ(close_action(c.close_to_tray, c.tray_shown, c.game_running), c.want)
        << c.close_to_tray << c.tray_shown << c.game_running;
}

}  // namespace
}  // namespace varu::app
