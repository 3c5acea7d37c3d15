#include "app/commands/app/app_commands.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/app_state.h"
#include "app/commands/dispatch_test_support.h"
#include "app/commands/update_test_support.h"
#include "app/modpack_update_checks.h"
#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/async/thread_pool.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

using namespace std::chrono_literals;
namespace timeouts = varu::testing::timeouts;

// The watchdog's wait runs on its runtime's clock: a manual one shows the
// window exactly when the wait has passed, however loaded the machine.
TEST(AppReadyWatchdog, ShowsTheWindowOnlyAfterItsWait) {
  desktop::App app(desktop::AppConfig{}, nullptr);
  auto state = std::make_shared<AppState>();
  app.state().manage(state);
  auto clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt(core::async::Runtime::Options{.workers = 1, .clock = clock});
  const auto t0 = clock->read();
  {
    core::async::Runtime::Enter on(rt);
    app_ready_watchdog(app, 200ms);
  }
  ASSERT_TRUE(clock->await_deadline(t0 + 200ms, timeouts::event()));
  clock->advance(199ms);
  // The timer thread has looked at the clock again and found nothing due.
  ASSERT_TRUE(clock->await_deadline(t0 + 200ms, timeouts::event()));
  EXPECT_FALSE(state->shown.load());
  clock->advance(1ms);
  EXPECT_TRUE(varu::testing::eventually([&] { return state->shown.load(); }));
}

class AppReady : public testing::UpdateFixture {};

// The modpacks' checks start on the first `app_ready` and never again; the
// launcher's start too (their first look asks for the release document),
// unless the installation can't update itself.
TEST_F(AppReady, StartsEachUpdateCheckOnce) {
  std::atomic<int> modpack_runs{0};
  auto checks = std::make_shared<UpdateChecks>();
  checks->check_loop = [&](desktop::App&) { ++modpack_runs; };
  app.state().manage(checks);
  use_deb();
  updates->waits = {.first = 0ms, .between = 1h};
  server.route(std::string(testing::kDocumentPath), varu::testing::Reply{.body = R"({"version":"0.3.0"})"});

  // The commands, and the tasks they start, run on a runtime of this test's
  // own, so that the test can tell when every one of them has ended.
  core::async::Runtime rt(core::async::Runtime::Options{.workers = 1});
  for (int i = 0; i < 2; ++i) {
    core::async::Runtime::Enter on(rt);
    const testing::Reply r = call("app_ready");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(r.value.is_null()) << r.text;
  }
  EXPECT_TRUE(app.state().get<AppState>()->shown.load());
  ASSERT_TRUE(varu::testing::eventually([&] { return modpack_runs > 0; }));
  ASSERT_TRUE(await_state("upToDate"));
  EXPECT_TRUE(updates->checks_started.load());
  updates->stop.cancel();
  // Each call queued its starts before it answered: once the runtime is
  // idle, a second start would have run.
  ASSERT_TRUE(varu::testing::eventually([&] {
    const auto counts = rt.blocking_pool().counts();
    return counts.queued == 0 && counts.idle == counts.threads;
  })) << "a task the calls started didn't end";
  EXPECT_EQ(modpack_runs.load(), 1);

  // Checks of an installation that can't update itself aren't started.
  desktop::App other(desktop::AppConfig{}, nullptr);
  other.state().manage(core_);
  self_update_kind(other, UpdateInstallation{.bundle = desktop::BundleType::None}, UpdateSource{});
  start_launcher_update_checks(other);
  start_modpack_update_checks(other);  // not registered: nothing
  EXPECT_FALSE(other.state().get<Updates>()->checks_started.load());
}

}  // namespace
}  // namespace varu::app
