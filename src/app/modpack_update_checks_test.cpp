#include "app/modpack_update_checks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "app/background_jobs.h"
#include "content/modrinth/client.h"
#include "core/async/manual_clock.h"
#include "core/http/factories.h"
#include "core/util/paths.h"
#include "game/instance/instance_config.h"
#include "game/state/game.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

using namespace std::chrono_literals;
using content::PackUpdate;
using json = nlohmann::json;
namespace timeouts = varu::testing::timeouts;

using CheckResult = core::Result<std::vector<PackUpdate>>;

// The loop on its own thread, on a hand-moved clock, running the checks the
// test scripts; what it sends is kept.
class ModpackCheckLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    checks.clock = clock;
    t0 = clock->read();
  }
  void TearDown() override {
    checks.stop.cancel();
    if (loop.joinable()) loop.join();
  }
  void start() {
    loop = std::thread([this] {
      run_modpack_update_checks(
          checks,
          [this]() -> CheckResult {
            ++runs;
            std::lock_guard lock(mutex);
            if (during_check) during_check();
            if (outcomes.empty()) return std::vector<PackUpdate>{};
            CheckResult r = outcomes.front();
            outcomes.pop_front();
            return r;
          },
          [this](const PackUpdates& result) {
            std::lock_guard lock(mutex);
            sent.push_back(pack_updates_json(result).dump());
          });
    });
  }
  // Moves the clock to `t0 + at` and waits until the loop sleeps towards
  // `t0 + next`.
  void wake_at(std::chrono::nanoseconds at, std::chrono::nanoseconds next) {
    ASSERT_TRUE(clock->await_waiting(1, timeouts::event()));
    clock->advance_to(t0 + at);
    ASSERT_TRUE(clock->await_deadline(t0 + next, timeouts::event())) << "no sleep to " << next.count();
  }
  std::vector<std::string> sent_so_far() {
    std::lock_guard lock(mutex);
    return sent;
  }

  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  core::async::Clock::time_point t0;
  UpdateChecks checks;
  std::thread loop;
  std::atomic<int> runs{0};
  std::mutex mutex;
  std::deque<CheckResult> outcomes;
  std::function<void()> during_check;
  std::vector<std::string> sent;
  varu::testing::TempDir dir;
};

const PackUpdate kUpdate{"inst", "V1", "V2", "2.0"};

// Fails first, then finds one update, then none: the due times follow from
// each outcome and the last result changes only on success.
TEST_F(ModpackCheckLoop, ChecksWhenDueAndKeepsTheLastGoodResult) {
  varu::testing::LogCapture log(dir, "varu_launcher_lib::commands::modpack=info");
  outcomes = {core::fail(core::CoreError::invalid_input("Modrinth is down")), std::vector<PackUpdate>{kUpdate},
              std::vector<PackUpdate>{}};
  EXPECT_EQ(pack_updates_json(checks.last_result()).dump(), R"({"updates":[]})");
  start();

  ASSERT_TRUE(clock->await_deadline(t0 + 20s, timeouts::event()));
  EXPECT_EQ(runs.load(), 0);
  wake_at(20s, 20s + 10min);  // the first check fails: due again an hour later
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(pack_updates_json(checks.last_result()).dump(), R"({"updates":[]})");
  EXPECT_TRUE(sent_so_far().empty());
  EXPECT_EQ(log.count("modpack update check failed, tried again later: invalid input: Modrinth is down"), 1u)
      << log.text();

  for (int wake = 2; wake <= 6; ++wake) wake_at(20s + wake * 10min - 10min, 20s + wake * 10min);
  EXPECT_EQ(runs.load(), 1);  // 50 minutes after the failure: not due
  wake_at(20s + 60min, 20s + 70min);
  EXPECT_EQ(runs.load(), 2);
  const std::string found =
      R"({"updates":[{"instanceId":"inst","installedVersionId":"V1","versionId":"V2","versionNumber":"2.0"}],)"
      R"("checkedAt":"2026-01-01T01:00:20Z"})";
  EXPECT_EQ(sent_so_far(), std::vector<std::string>{found});
  EXPECT_EQ(pack_updates_json(checks.last_result()).dump(), found);
  EXPECT_EQ(log.count("modpack update check: 1 update(s)"), 1u) << log.text();

  // Six hours after the success; an empty result still goes out, and the
  // update it had is gone.
  wake_at(20s + 6h, 20s + 6h + 10min);
  EXPECT_EQ(runs.load(), 2);
  wake_at(20s + 7h, 20s + 7h + 10min);
  EXPECT_EQ(runs.load(), 3);
  const std::string empty = R"({"updates":[],"checkedAt":"2026-01-01T07:00:20Z"})";
  EXPECT_EQ(sent_so_far(), (std::vector<std::string>{found, empty}));
  EXPECT_EQ(pack_updates_json(checks.last_result()).dump(), empty);
}

// The ten-minute sleep starts when a long check ends.
TEST_F(ModpackCheckLoop, ALongCheckDelaysTheNextWakeUp) {
  during_check = [this] { clock->advance(25min); };
  start();
  wake_at(20s, 20s + 25min + 10min);
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(ModpackCheckLoop, AWakeUpThatFindsTheGuardTakenSkipsItsCheck) {
  int ran = 0;
  const PackCheck check = [&]() -> CheckResult {
    ++ran;
    return std::vector<PackUpdate>{};
  };
  {
    auto held = checks.guard.try_acquire();
    ASSERT_TRUE(held);
    EXPECT_FALSE(check_modpack_updates_if_due(checks, check, {}));
    EXPECT_EQ(ran, 0);
    base::MutexLock lock(checks.due_mutex);
    EXPECT_FALSE(checks.due);  // still due at once
  }
  EXPECT_TRUE(check_modpack_updates_if_due(checks, check, {}));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(checks.guard.available(), 1u);
  EXPECT_FALSE(check_modpack_updates_if_due(checks, check, {}));  // due in six hours
}

// The application's loop is a task of its background jobs, and its check's
// Modrinth requests watch their stop signal: the exit ends the loop while
// Modrinth still holds its answer.
TEST(ModpackChecksInTheApp, TheExitEndsTheLoopAndItsCheck) {
  varu::testing::TempDir dir;
  const core::Paths paths{dir.path()};
  ASSERT_TRUE(core::ensure_data_layout(paths));
  desktop::App app{desktop::AppConfig{}, nullptr};
  app.state().manage(game::Game::create(game::GameOptions{.paths = paths}));
  varu::testing::HttpServer modrinth;
  modrinth.route("/*", varu::testing::Reply{.delay = timeouts::launcher() * 10});  // held beyond every bound
  auto client = content::modrinth_client_with_base(core::shared_http_client(), modrinth.url("/v2"));
  ASSERT_TRUE(client);
  app.state().manage(*client);
  game::InstanceConfig config = game::new_instance_config("Pack", "1.21");
  config.source = game::SourceModrinth{"proj", "V1"};
  ASSERT_TRUE(game::write_config_blocking(paths, "pack", config));
  auto jobs = std::make_shared<BackgroundJobs>();
  app.state().manage(jobs);
  auto checks = std::make_shared<UpdateChecks>();
  checks->check_loop = modpack_update_check_loop;
  checks->stop = jobs->stop;
  checks->times.first_wait = 0s;
  app.state().manage(checks);
  // However the test ends, the loop ends before the app.
  struct Ending {
    desktop::App& app;
    ~Ending() { stop_background_jobs(app); }
  } ending{app};

  start_modpack_update_checks(app);
  ASSERT_TRUE(varu::testing::eventually([&] { return !modrinth.requests().empty(); }))
      << "the check asked Modrinth nothing";
  std::future<void> stopped = std::async(std::launch::async, [&] { stop_background_jobs(app); });
  ASSERT_EQ(stopped.wait_for(timeouts::event() * 4), std::future_status::ready) << "the exit waits on Modrinth";
  EXPECT_EQ(checks->guard.available(), 1u);  // no check runs on
}

}  // namespace
}  // namespace varu::app
