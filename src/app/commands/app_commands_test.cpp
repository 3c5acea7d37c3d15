#include "app/commands/app_commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/app_state.h"

namespace varu::app {
namespace {

using namespace std::chrono_literals;

bool shown_within(AppState& s, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (s.shown.load()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return s.shown.load();
}

TEST(AppReadyWatchdog, ShowsTheWindowOnlyAfterItsWait) {
  desktop::App app(desktop::AppConfig{}, nullptr);
  auto state = std::make_shared<AppState>();
  app.state().manage(state);
  const auto start = std::chrono::steady_clock::now();
  app_ready_watchdog(app, 200ms);
  std::this_thread::sleep_for(100ms);
  // Read before the clock: on a loaded machine the sleep may outlast the
  // wait, and a window shown then is no fault.
  const bool shown_early = state->shown.load();
  if (std::chrono::steady_clock::now() - start < 200ms) {
    EXPECT_FALSE(shown_early);
  }
  EXPECT_TRUE(shown_within(*state, 5s));
}

}  // namespace
}  // namespace varu::app
