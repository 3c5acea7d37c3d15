/*
 * Hands out counted permits in arrival order under one mutex. An acquire that can't be met at once
 * queues an entry and sleeps; grant_locked later subtracts the permits on its behalf and marks it
 * granted, so the woken thread only unlinks itself. Semaphore shares this queue with the Permits
 * it makes.
 */
#include "core/async/semaphore.h"

namespace varu::core::async {

namespace detail {

std::expected<void, WaitError> PermitQueue::acquire(std::size_t n, const Until& until) {
  std::unique_lock lock(mutex_);
  if (closed_) return std::unexpected(WaitError::Closed);
  if (waiting_ == 0 && permits_ >= n) {
    permits_ -= n;
    return {};
  }
  // A list iterator stays valid while other waiters come and go.
  auto me = queue_.insert(queue_.end(), Waiter{n});
  ++waiting_;
  auto r = detail::wait_until(lock, cv_, until, [&] { return me->granted || closed_; });
  // Grants are checked before closure, so permits granted before close are still delivered.
  // grant_locked has already lowered waiting_ here.
  if (r && me->granted) {
    queue_.erase(me);
    return {};
  }
  // Not served: leave the queue; whoever waited behind may now be served.
  queue_.erase(me);
  --waiting_;
  grant_locked();
  if (!r) return std::unexpected(r.error());
  return std::unexpected(WaitError::Closed);
}

bool PermitQueue::try_acquire(std::size_t n) {
  std::lock_guard lock(mutex_);
  if (closed_ || waiting_ != 0 || permits_ < n) return false;
  permits_ -= n;
  return true;
}

void PermitQueue::release(std::size_t n) {
  std::lock_guard lock(mutex_);
  permits_ += n;
  grant_locked();
}

// With 3 permits and waiters wanting 2, 1 and 1, the first two are granted and the third stays.
void PermitQueue::grant_locked() {
  bool any = false;
  for (Waiter& w : queue_) {
    if (w.granted) continue;
    if (permits_ < w.n) break;  // the head waits; nobody may pass it
    permits_ -= w.n;
    w.granted = true;
    --waiting_;
    any = true;
  }
  // All waiters share cv_, so notify_one could wake one that wasn't granted.
  if (any) cv_.notify_all();
}

void PermitQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  cv_.notify_all();
}

std::size_t PermitQueue::available() const {
  std::lock_guard lock(mutex_);
  return permits_;
}

std::size_t PermitQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace detail

Semaphore::Semaphore(std::size_t permits) : q_(std::make_shared<detail::PermitQueue>(permits)) {}

Waited<Permit> Semaphore::acquire_many(std::size_t n, const Until& until) {
  auto r = q_->acquire(n, until);
  if (!r) return std::unexpected(r.error());
  return Permit(q_, n);
}

std::optional<Permit> Semaphore::try_acquire(std::size_t n) {
  if (!q_->try_acquire(n)) return std::nullopt;
  return Permit(q_, n);
}

void Semaphore::add_permits(std::size_t n) { q_->release(n); }
void Semaphore::close() { q_->close(); }
std::size_t Semaphore::available() const { return q_->available(); }
std::size_t Semaphore::waiting() const { return q_->waiting(); }

}  // namespace varu::core::async
