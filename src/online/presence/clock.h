// The one clock of the presence task: every delay it keeps (the spacing of
// sends, the back-off of attempts, the wait after a refusal) is measured
// and waited on through it. The steady clock in the launcher; tests move a
// clock of their own by hand (`ManualPresenceClock`).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "online/presence/input.h"

namespace varu::online {

class PresenceClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~PresenceClock() = default;
  virtual Instant now() const = 0;
  // Waits until `wake` is signalled past `seen`, or until the deadline.
  virtual void wait(PresenceWake& wake, std::uint64_t seen, std::optional<Instant> deadline) = 0;
};

class SteadyPresenceClock final : public PresenceClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void wait(PresenceWake& wake, std::uint64_t seen, std::optional<Instant> deadline) override;
};

// A clock that stands still until `advance`. `settle` waits (in real time,
// bounded) until the task waits on it with nothing left to do.
class ManualPresenceClock final : public PresenceClock {
 public:
  Instant now() const override { return Instant{} + std::chrono::hours(1) + offset_.load(); }
  void wait(PresenceWake& wake, std::uint64_t seen, std::optional<Instant> deadline) override;

  void advance(std::chrono::milliseconds d);
  // True once the task is blocked: no signal it hasn't seen, its deadline
  // (if any) still ahead. False when `limit` passed first.
  bool settle(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The deadline of the task's current wait, if it waits with one.
  std::optional<Instant> deadline();

 private:
  std::atomic<std::chrono::milliseconds> offset_{std::chrono::milliseconds(0)};
  std::atomic<PresenceWake*> wake_{nullptr};
  // Under the wake's mutex.
  bool blocked_ = false;
  std::uint64_t seen_ = 0;
  std::optional<Instant> deadline_;
};

}  // namespace varu::online
