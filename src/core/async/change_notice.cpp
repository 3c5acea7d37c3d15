/*
 * Holds the wake-up as one flag under the mutex, so repeated notifies collapse into one.
 */
#include "core/async/change_notice.h"

namespace varu::core::async {

void ChangeNotice::notify() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  cv_.notify_one();
}

ChangeNotice::Woken ChangeNotice::wait(const Until& until) {
  std::unique_lock lock(mutex_);
  const auto taken = detail::wait_until(lock, cv_, until, [this] { return permit_; });
  if (!taken) return taken.error() == WaitError::Cancelled ? Woken::Cancelled : Woken::TimedOut;
  // Cleared under the lock that saw it set, so two waiters can't both take one wake-up.
  permit_ = false;
  return Woken::Notified;
}

bool ChangeNotice::pending() const {
  std::lock_guard lock(mutex_);
  return permit_;
}

}  // namespace varu::core::async
