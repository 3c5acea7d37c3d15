#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"

namespace varu::app {
namespace {

TEST(AppState, WorkWaitingForTheWindowRunsOnceAtTheFirstShow) {
  AppState state;
  std::vector<std::string> ran;
  state.after_shown([&] { ran.push_back("first"); });
  state.after_shown([&] { ran.push_back("second"); });
  EXPECT_TRUE(ran.empty());

  state.mark_shown();
  EXPECT_TRUE(state.shown.load());
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));

  // Shown again (the tray, a second start): nothing runs twice; what comes
  // later runs at once.
  state.mark_shown();
  state.after_shown([&] { ran.push_back("late"); });
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "late"}));
}

}  // namespace
}  // namespace varu::app
