/*
 * Counts notifications under a mutex and lets a waiter block until the count passes the one it
 * saw, so a notification sent before the wait begins still ends it.
 */
#include "core/async/notifier.h"

namespace varu::core::async {

struct Notifier::State {
  mutable std::mutex mutex;
  std::condition_variable_any cv;
  std::uint64_t generation = 0;
};

Notifier::Notifier() : state_(std::make_shared<State>()) {}

void Notifier::notify_all() {
  std::lock_guard lock(state_->mutex);
  ++state_->generation;
  state_->cv.notify_all();
}

std::uint64_t Notifier::generation() const {
  std::lock_guard lock(state_->mutex);
  return state_->generation;
}

// The count is read and the mutex released before the wait takes it again; a notification in that
// gap ends the wait at once.
std::expected<void, WaitError> Notifier::wait(const Until& until) { return wait_after(generation(), until); }

std::expected<void, WaitError> Notifier::wait_after(std::uint64_t seen, const Until& until) {
  std::unique_lock lock(state_->mutex);
  return detail::wait_until(lock, state_->cv, until, [&] { return state_->generation > seen; });
}

}  // namespace varu::core::async
