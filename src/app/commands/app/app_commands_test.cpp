#include "app/commands/app/app_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app_state.h"
#include "app/commands/dispatch_test_support.h"
#include "app/update_checks.h"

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

class AppReady : public testing::CommandFixture {};

// Both kinds of update check start on the first `app_ready` and never
// again; the launcher's only when its state lets them run.
TEST_F(AppReady, StartsEachUpdateCheckOnce) {
  std::atomic<int> launcher_runs{0}, modpack_runs{0}, refused_runs{0};
  auto updates = std::make_shared<Updates>();
  updates->checks_allowed = true;
  updates->check_loop = [&](desktop::App&) { ++launcher_runs; };
  auto checks = std::make_shared<UpdateChecks>();
  checks->check_loop = [&](desktop::App&) { ++modpack_runs; };
  app.state().manage(updates);
  app.state().manage(checks);

  for (int i = 0; i < 2; ++i) {
    const testing::Reply r = call("app_ready");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(r.value.is_null()) << r.text;
  }
  EXPECT_TRUE(app.state().get<AppState>()->shown.load());
  const auto end = std::chrono::steady_clock::now() + 5s;
  while ((launcher_runs == 0 || modpack_runs == 0) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);  // a second start would have run by now
  EXPECT_EQ(launcher_runs.load(), 1);
  EXPECT_EQ(modpack_runs.load(), 1);

  // Checks that may not run aren't started, and aren't marked started.
  desktop::App other(desktop::AppConfig{}, nullptr);
  auto refused = std::make_shared<Updates>();
  refused->check_loop = [&](desktop::App&) { ++refused_runs; };
  other.state().manage(refused);
  start_launcher_update_checks(other);
  start_modpack_update_checks(other);  // not registered: nothing
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(refused_runs.load(), 0);
  EXPECT_FALSE(refused->started.load());
}

}  // namespace
}  // namespace varu::app
