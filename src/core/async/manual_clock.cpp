/*
 * Keeps a time that stands still until moved, and ends registered waits as it passes them. A
 * waiting thread files a stop source of its own under its deadline, then blocks on the caller's
 * condition variable. Moving the time requests stop on the sources now due, and the woken thread
 * removes its own entry. One mutex guards both the time and the map; a waiter takes it while
 * holding the caller's lock.
 */
#include "core/async/manual_clock.h"

#include <optional>

namespace varu::core::async {

namespace {

constexpr std::chrono::system_clock::time_point kWallStart{std::chrono::seconds(1767225600)};

}  // namespace

ManualClock::ManualClock() : ManualClock(time_point{} + std::chrono::hours(1000), kWallStart) {}

ManualClock::ManualClock(time_point start, std::chrono::system_clock::time_point wall_start)
    : now_(start), wall_start_(wall_start), start_(start) {}

Clock::time_point ManualClock::read() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point ManualClock::wall() const {
  std::lock_guard lock(mutex_);
  return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
}

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, std::stop_token stop,
                             time_point deadline, detail::ReadyRef ready) {
  if (ready()) return true;
  // The wait ends on `wake`: requested by an advance past the deadline, or
  // relayed from the caller's own stop. A condition variable waiting on a
  // stop token is woken safely however the two race.
  std::stop_source wake;
  auto relay_stop = [&wake] { wake.request_stop(); };
  std::optional<std::stop_callback<decltype(relay_stop)>> relay;
  if (stop.stop_possible()) relay.emplace(stop, relay_stop);
  std::multimap<time_point, std::stop_source*>::iterator entry;
  {
    std::lock_guard guard(mutex_);
    if (now_ >= deadline) return ready();
    // The map points at a local, so the entry must be erased before this call returns. The time
    // check and this insert share one locked section; an advance between them would otherwise miss
    // the wait.
    entry = waits_.emplace(deadline, &wake);
    changed_.notify_all();
  }
  // The result is that of `ready`, so a wait whose condition came true as the deadline passed
  // still gives true.
  bool ok = cv.wait(lock, wake.get_token(), ready);
  {
    std::lock_guard guard(mutex_);
    waits_.erase(entry);
    changed_.notify_all();
  }
  return ok;
}

void ManualClock::advance(duration d) {
  if (d <= duration::zero()) return;
  std::lock_guard lock(mutex_);
  now_ += d;
  // Stopped entries stay in the map until their waiter erases them. With deadlines 5, 10 and 20 ms
  // ahead, an advance by 10 ms stops the first two.
  for (auto it = waits_.begin(); it != waits_.end() && it->first <= now_; ++it) it->second->request_stop();
}

void ManualClock::advance_to(time_point t) {
  std::lock_guard lock(mutex_);
  if (t <= now_) return;
  now_ = t;
  for (auto it = waits_.begin(); it != waits_.end() && it->first <= now_; ++it) it->second->request_stop();
}

std::size_t ManualClock::waiting() const {
  std::lock_guard lock(mutex_);
  return blocked();
}

bool ManualClock::await_waiting(std::size_t n, std::chrono::steady_clock::duration bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return blocked() >= n; });
}

bool ManualClock::await_deadline(time_point t, std::chrono::steady_clock::duration bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] {
    auto [first, last] = waits_.equal_range(t);
    for (auto it = first; it != last; ++it)
      if (!it->second->stop_requested()) return true;
    return false;
  });
}

std::optional<Clock::time_point> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  for (const auto& [deadline, wake] : waits_)
    if (!wake->stop_requested()) return deadline;
  return std::nullopt;
}

std::size_t ManualClock::blocked() const {
  std::size_t n = 0;
  // A source already stopped belongs to a wait that is ending but not yet erased, so it counts as
  // 0.
  for (const auto& [deadline, wake] : waits_) n += wake->stop_requested() ? 0 : 1;
  return n;
}

}  // namespace varu::core::async
