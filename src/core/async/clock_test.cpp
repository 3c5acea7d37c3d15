#include "core/async/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/async/manual_clock.h"
#include "core/async/notifier.h"
#include "core/async/runtime.h"
#include "core/async/semaphore.h"
#include "core/async/timer.h"
#include "tests/support/timeouts.h"

namespace varu::core::async {
namespace {

using namespace std::chrono_literals;
using varu::testing::Event;
namespace timeouts = varu::testing::timeouts;

struct ManualRuntime {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Runtime rt{Runtime::Options{.workers = 2, .clock = clock}};
};

TEST(Clock, EachThreadReadsItsRuntimesClock) {
  ManualRuntime m;
  auto start = m.clock->read();
  EXPECT_EQ(&Clock::current(), &Clock::steady());  // this thread is on no runtime
  EXPECT_EQ(m.rt.spawn([] { return Clock::now(); }).join(Until::forever()).value(), start);
  {
    Runtime::Enter on(m.rt);
    EXPECT_EQ(Clock::now(), start);
    EXPECT_EQ(deadline_after(5s), start + 5s);
  }
  EXPECT_EQ(&Clock::current(), &Clock::steady());
  Runtime plain(Runtime::Options{.workers = 1});
  EXPECT_EQ(&plain.clock(), &Clock::steady());
}

TEST(ManualClock, MovesTheTimeAndTheCalendarOnlyWhenAdvanced) {
  ManualClock clock;
  auto t0 = clock.read();
  auto w0 = clock.wall();
  clock.advance(90s);
  clock.advance(-5s);  // never backwards
  clock.advance_to(t0);
  EXPECT_EQ(clock.read() - t0, 90s);
  EXPECT_EQ(clock.wall() - w0, 90s);
  clock.advance_to(t0 + 100s);
  EXPECT_EQ(clock.read() - t0, 100s);
}

// A one-shot and a repeating timer: each fires only once the clock passes
// its beat; beats an advance skipped are not bunched.
TEST(ManualClock, ATimerFiresOnlyWhenTheClockPassesIt) {
  ManualRuntime m;
  auto t0 = m.clock->read();
  Event once, beat;
  m.rt.after(10s, [&] { once.signal(); });
  auto beats = m.rt.repeat(4s, [&] {
    beat.signal();
    return true;
  });

  struct Step {
    Clock::duration advance;
    std::size_t once, beats;
    Clock::duration next;  // the timer thread's next deadline, from the start
  };
  const std::vector<Step> steps = {
      {3s, 0, 0, 4s},                        // nothing due
      {1s, 0, 1, 8s},                        // t=4: the first beat
      {5s, 0, 2, 10s},                       // t=9: the second; the one-shot comes first
      {999ms, 0, 2, 10s}, {1ms, 1, 2, 12s},  // t=10: the one-shot
      {30s, 1, 3, 44s},                      // t=40: one beat (12) for the seven passed
      {3s, 1, 3, 44s},    {1s, 1, 4, 48s},   // t=44
  };
  for (const auto& step : steps) {
    m.clock->advance(step.advance);
    SCOPED_TRACE(::testing::Message() << "at " << (m.clock->read() - t0) / 1ms << " ms");
    ASSERT_TRUE(once.wait_count(step.once));
    ASSERT_TRUE(beat.wait_count(step.beats));
    // The timer thread waits again on the clock, for the next timer: what is
    // counted now is all that an advance this far could fire.
    ASSERT_TRUE(m.clock->await_deadline(t0 + step.next, timeouts::event()));
    EXPECT_EQ(once.count(), step.once);
    EXPECT_EQ(beat.count(), step.beats);
  }
  beats.cancel();
}

// Every kind of deadline wait on a runtime thread ends when an advance passes
// its deadline, not before, and a cancellation still ends it at once. The
// waits' own limits are manual-clock time; only the test's joins are bounded
// in real time.
TEST(ManualClock, ADeadlineWaitEndsOnTheAdvance) {
  ManualRuntime m;
  Notifier notifier;
  Semaphore semaphore(0);
  CancelToken cancel;
  auto notified =
      m.rt.spawn([&] { return notifier.wait_after(notifier.generation(), Until(deadline_after(5s))); });
  auto acquired = m.rt.spawn([&] {
    auto permit = semaphore.acquire(Until::timeout(7s));
    return permit ? std::nullopt : std::optional(permit.error());
  });
  auto slept = m.rt.spawn([&] { return sleep_for(1h, cancel); });
  auto ticked = m.rt.spawn([&] {
    Interval every(2s);
    int ticks = 0;
    while (ticks < 2 && every.tick()) ++ticks;  // beat 2 served at 4, beat 6 at 7
    return Clock::now();
  });
  auto start = m.clock->read();
  ASSERT_TRUE(m.clock->await_waiting(4, timeouts::event()));

  m.clock->advance(4s);  // the interval's first beat; no deadline yet
  ASSERT_TRUE(m.clock->await_waiting(4, timeouts::event()));
  EXPECT_FALSE(notified.is_finished());
  EXPECT_FALSE(acquired.is_finished());

  m.clock->advance(1s);
  auto n = notified.join(Until::timeout(timeouts::event()));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->error(), WaitError::TimedOut);
  EXPECT_FALSE(acquired.is_finished());

  m.clock->advance(2s);
  EXPECT_EQ(acquired.join(Until::timeout(timeouts::event())).value(), WaitError::TimedOut);
  EXPECT_EQ(ticked.join(Until::timeout(timeouts::event())).value(), start + 7s);

  EXPECT_FALSE(slept.is_finished());
  cancel.cancel();
  EXPECT_EQ(slept.join(Until::timeout(timeouts::event())).value().error(), WaitError::Cancelled);
  EXPECT_EQ(m.clock->read() - start, 7s);
}

}  // namespace
}  // namespace varu::core::async
