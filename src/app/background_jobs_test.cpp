#include "app/background_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/async/cancel_token.h"
#include "desktop/app.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

TEST(BackgroundJobs, TheExitCancelsTheStopSignalThenWaitsForEveryJob) {
  desktop::App app{desktop::AppConfig{}, nullptr};
  auto jobs = std::make_shared<BackgroundJobs>();
  app.state().manage(jobs);
  std::atomic<int> ended{0};
  testing::Event started;
  // One job waits for the stop signal (a broken stop lets it wake at the
  // bound and count 100), the other has a short piece of work.
  spawn_background_job(app, [&ended, &started, stop = jobs->stop] {
    testing::Event stopped;
    const auto watch = stop.on_cancel([&stopped] { stopped.signal(); });
    started.signal();
    ended += stopped.wait() ? 1 : 100;
  });
  spawn_background_job(app, [&ended] { ended += 1; });
  ASSERT_TRUE(started.wait());

  stop_background_jobs(app);
  EXPECT_TRUE(jobs->stop.is_cancelled());
  EXPECT_EQ(ended.load(), 2);
  EXPECT_TRUE(jobs->tasks.empty());
}

TEST(BackgroundJobs, AnAppWithoutThemStillRunsTheJob) {
  desktop::App app{desktop::AppConfig{}, nullptr};
  auto ran = std::make_shared<testing::Event>();
  spawn_background_job(app, [ran] { ran->signal(); });
  EXPECT_TRUE(ran->wait());
  stop_background_jobs(app);  // nothing to stop or wait for
}

}  // namespace
}  // namespace varu::app
