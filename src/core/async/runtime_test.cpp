#include "core/async/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/async/run_blocking.h"
#include "tests/support/timeouts.h"

namespace varu::core::async {
namespace {

namespace timeouts = varu::testing::timeouts;

using namespace std::chrono_literals;

TEST(Runtime, SpawnGivesTheValueAndRunsOnTheRuntime) {
  Runtime rt(Runtime::Options{.workers = 2});
  EXPECT_EQ(Runtime::current(), nullptr);
  auto h = rt.spawn([&] { return Runtime::current() == &rt ? 42 : -1; });
  auto v = h.join(Until::timeout(timeouts::event()));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 42);
  EXPECT_TRUE(h.is_finished());

  auto unit = rt.spawn([] {});
  EXPECT_TRUE(unit.join(Until::timeout(timeouts::event())));

  // A task spawned from a task lands on the same runtime.
  auto nested = rt.spawn(
      [&] { return spawn([&] { return Runtime::current() == &rt; }).join(Until::timeout(timeouts::event())); });
  auto n = nested.join(Until::timeout(timeouts::event()));
  ASSERT_TRUE(n && *n);
  EXPECT_TRUE(**n);
}

TEST(Runtime, JoinStopsAtItsLimitWhileTheTaskGoesOn) {
  Runtime rt(Runtime::Options{.workers = 2});
  CancelToken release;
  auto h = rt.spawn([&] {
    (void)sleep_until(deadline_after(timeouts::event()), release);
    return 7;
  });
  EXPECT_EQ(h.join(Until::timeout(20ms)).error(), WaitError::TimedOut);
  CancelToken stop;
  stop.cancel();
  EXPECT_EQ(h.join(stop).error(), WaitError::Cancelled);
  release.cancel();
  EXPECT_EQ(h.join(Until::timeout(timeouts::event())).value(), 7);
}

TEST(Runtime, EscapingExceptionIsAPanicAndAbandonsTheTask) {
  Runtime rt(Runtime::Options{.workers = 2});
  std::vector<PanicReport> reports;
  std::mutex m;
  auto previous = set_panic_hook([&](const PanicReport& r) {
    std::lock_guard lock(m);
    reports.push_back(r);
  });
  ::testing::internal::CaptureStderr();
  auto h = rt.spawn([]() -> int { throw std::runtime_error("boom"); });
  auto r = h.join(Until::timeout(timeouts::event()));
  auto odd = rt.spawn([] { throw 5; });
  auto r2 = odd.join(Until::timeout(timeouts::event()));
  std::string err = ::testing::internal::GetCapturedStderr();
  set_panic_hook(previous);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), WaitError::Abandoned);
  EXPECT_NE(h.abandon_reason().find("boom"), std::string::npos);
  ASSERT_FALSE(r2);
  EXPECT_NE(odd.abandon_reason().find("unknown exception"), std::string::npos);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].message, "boom");
  EXPECT_EQ(reports[0].thread.rfind("varu-worker", 0), 0u) << reports[0].thread;
  EXPECT_NE(err.find("ERROR varu_core::panic"), std::string::npos) << err;

  // The runtime goes on.
  EXPECT_EQ(rt.spawn([] { return 1; }).join(Until::timeout(timeouts::event())).value(), 1);
}

// Tasks that wait must not starve the queued ones behind them: with one
// worker, the second task still runs while the first waits for it.
TEST(Runtime, BlockedWorkerGetsAStandIn) {
  Runtime rt(Runtime::Options{.workers = 1});
  CancelToken second_ran;
  auto first = rt.spawn([&] { return sleep_until(deadline_after(timeouts::event()), second_ran).has_value(); });
  auto second = rt.spawn([&] { second_ran.cancel(); });
  ASSERT_TRUE(second.join(Until::timeout(timeouts::event())));
  auto f = first.join(Until::timeout(timeouts::event()));
  ASSERT_TRUE(f);
  EXPECT_FALSE(*f);  // woken by the token, not by the deadline
}

// The same for a blocking call of its own (a transfer's poll loop) marked
// with a BlockingScope.
TEST(Runtime, BlockingScopeGetsAStandInToo) {
  Runtime rt(Runtime::Options{.workers = 1});
  std::atomic<bool> second_ran{false};
  auto first = rt.spawn([&] {
    BlockingScope blocked;
    EXPECT_TRUE(varu::testing::eventually([&] { return second_ran.load(); }));
    return second_ran.load();
  });
  auto second = rt.spawn([&] { second_ran = true; });
  ASSERT_TRUE(second.join(Until::timeout(timeouts::event())));
  EXPECT_TRUE(first.join(Until::timeout(timeouts::event())).value_or(false));
}

TEST(Runtime, BlockingPoolGrowsWithDemand) {
  Runtime rt(Runtime::Options{.workers = 1, .max_blocking = 64});
  constexpr int n = 32;
  std::atomic<int> arrived{0};
  CancelToken all_in;
  std::vector<JoinHandle<bool>> hs;
  for (int i = 0; i < n; ++i) {
    hs.push_back(rt.spawn_blocking([&] {
      if (arrived.fetch_add(1) + 1 == n) all_in.cancel();
      // Every job waits until all of them run at once.
      return !sleep_until(deadline_after(timeouts::event()), all_in).has_value();
    }));
  }
  for (auto& h : hs) {
    auto r = h.join(Until::timeout(timeouts::event()));
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
  }
  EXPECT_GE(rt.blocking_pool().counts().threads, static_cast<std::size_t>(n));
}

TEST(Runtime, ShutdownDropsQueuedWorkAsAbandoned) {
  auto rt = std::make_unique<Runtime>(Runtime::Options{.workers = 1, .max_blocking = 1});
  CancelToken gate;
  std::atomic<bool> started{false};
  auto running = rt->spawn_blocking([&] {
    started = true;
    (void)sleep_until(deadline_after(timeouts::event()), gate);
    return 1;
  });
  // Shut down only once the first job holds the one thread, or both get dropped.
  while (!started) std::this_thread::yield();
  auto queued = rt->spawn_blocking([] { return 2; });
  auto stopper = std::thread([&] { rt->shutdown(); });
  // The busy thread can't take the queued job, so it leaves the queue only by
  // being dropped; then the running job is released.
  while (rt->blocking_pool().counts().queued != 0) std::this_thread::yield();
  EXPECT_TRUE(rt->shutdown_token().is_cancelled());
  gate.cancel();
  stopper.join();
  EXPECT_EQ(running.join(Until::timeout(timeouts::event())).value(), 1);
  EXPECT_EQ(queued.join(Until::timeout(timeouts::event())).error(), WaitError::Abandoned);
  EXPECT_NE(queued.abandon_reason().find("shut down"), std::string::npos);
  // Work handed to a stopped runtime is abandoned at once.
  EXPECT_EQ(rt->spawn([] { return 3; }).join(Until::timeout(timeouts::event())).error(), WaitError::Abandoned);
}

TEST(RunBlocking, GivesBackValuesAndErrorsUnchanged) {
  Runtime rt(Runtime::Options{.workers = 2});
  Runtime::Enter on(rt);
  auto ok = run_blocking([]() -> Result<std::string> { return std::string("done"); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "done");
  auto err = run_blocking([]() -> Status { return fail(CoreError::not_found("The file")); });
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().is<NotFoundError>());
}

TEST(RunBlocking, FailedHandBackIsAnIoErrorForBlockingTask) {
  Runtime rt(Runtime::Options{.workers = 2});
  Runtime::Enter on(rt);
  auto previous = set_panic_hook([](const PanicReport&) {});
  ::testing::internal::CaptureStderr();
  auto r = run_blocking([]() -> Result<int> { throw std::runtime_error("disk on fire"); });
  (void)::testing::internal::GetCapturedStderr();
  set_panic_hook(previous);
  ASSERT_FALSE(r);
  const IoError* io = r.error().get<IoError>();
  ASSERT_NE(io, nullptr) << r.error().debug_dump();
  EXPECT_EQ(io->path, std::filesystem::path("blocking task"));
  EXPECT_NE(io->source.text.find("disk on fire"), std::string::npos) << io->source.text;
}

// Called from the blocking pool, the work runs on the calling thread: no
// hand-over, and so no wait for a free thread of a pool that has none left.
TEST(RunBlocking, OnTheBlockingPoolRunsInPlace) {
  Runtime rt(Runtime::Options{.workers = 1, .max_blocking = 1});
  auto outer = rt.spawn_blocking([] {
    const auto caller = std::this_thread::get_id();
    auto inner = run_blocking([&]() -> Result<bool> { return std::this_thread::get_id() == caller; });
    return inner && *inner;
  });
  auto same_thread = outer.join(Until::timeout(timeouts::event()));
  ASSERT_TRUE(same_thread);
  EXPECT_TRUE(*same_thread);
}

TEST(RunBlocking, DroppedAtShutdownIsAnIoErrorToo) {
  Runtime rt(Runtime::Options{.workers = 1, .max_blocking = 1});
  CancelToken gate;
  auto busy = rt.spawn_blocking([&] { (void)sleep_until(deadline_after(timeouts::event()), gate); });
  std::atomic<bool> submitted{false};
  std::thread caller([&] {
    Runtime::Enter on(rt);
    auto r = run_blocking([]() -> Result<int> { return 1; });
    EXPECT_FALSE(r);
    if (!r) {
      const IoError* io = r.error().get<IoError>();
      ASSERT_NE(io, nullptr);
      EXPECT_EQ(io->path, std::filesystem::path("blocking task"));
    }
    submitted = true;
  });
  // Wait until the second job is queued behind the busy one, then shut down.
  while (rt.blocking_pool().counts().queued == 0) std::this_thread::yield();
  std::thread stopper([&] { rt.shutdown(); });
  caller.join();
  gate.cancel();
  stopper.join();
  EXPECT_TRUE(submitted);
}

}  // namespace
}  // namespace varu::core::async
