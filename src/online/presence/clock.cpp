/*
 * Blocks the presence task until a signal or a deadline, in real time or on a clock moved by hand.
 * The manual clock shares the wake's mutex and condition variable with the test: `wait` publishes
 * what it waits for, `advance` moves the time and wakes it, and `settle` watches for it to block
 * again.
 */
#include "online/presence/clock.h"

#include <thread>

#include "core/async/blocking.h"

namespace varu::online {

void SteadyPresenceClock::wait(PresenceWake& wake, std::uint64_t seen, std::optional<Instant> deadline) {
  core::async::assert_blocking_allowed();
  std::unique_lock lock(wake.mutex);
  // A signal sent before the wait began already differs from `seen`, so it isn't lost.
  const auto pending = [&] { return wake.signals != seen; };
  if (deadline)
    wake.cv.wait_until(lock, *deadline, pending);
  else
    wake.cv.wait(lock, pending);
}

void ManualPresenceClock::wait(PresenceWake& wake, std::uint64_t seen, std::optional<Instant> deadline) {
  // Until this is stored, `settle` can only poll and `deadline` has nothing to report.
  wake_.store(&wake);
  core::async::assert_blocking_allowed();
  std::unique_lock lock(wake.mutex);
  while (wake.signals == seen && !(deadline && now() >= *deadline)) {
    blocked_ = true;
    seen_ = seen;
    deadline_ = deadline;
    wake.cv.notify_all();  // a settling test looks again
    wake.cv.wait(lock);
  }
  blocked_ = false;
}

void ManualPresenceClock::advance(std::chrono::milliseconds d) {
  offset_.store(offset_.load() + d);
  if (PresenceWake* wake = wake_.load()) {
    std::lock_guard lock(wake->mutex);
    blocked_ = false;  // the task has to look at the new time first
    wake->cv.notify_all();
  }
}

bool ManualPresenceClock::settle(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (PresenceWake* wake = wake_.load()) {
      std::unique_lock lock(wake->mutex);
      const auto idle = [&] {
        // `blocked_` alone isn't enough: a signal or a passed deadline means the task still has
        // work.
        return blocked_ && wake->signals == seen_ && !(deadline_ && now() >= *deadline_);
      };
      if (wake->cv.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                              idle))
        return true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return false;
}

std::optional<PresenceClock::Instant> ManualPresenceClock::deadline() {
  PresenceWake* wake = wake_.load();
  if (!wake) return std::nullopt;
  std::lock_guard lock(wake->mutex);
  return deadline_;
}

}  // namespace varu::online
