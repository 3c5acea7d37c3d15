// The monotonic clock the Modrinth client reads and sleeps on: the real one,
// or one a test moves by hand.
#pragma once

#include <optional>

#include "content/modrinth/limiter.h"
#include "core/async/cancel_token.h"

namespace varu::content {

class ModrinthClock {
 public:
  virtual ~ModrinthClock() = default;
  virtual MonoInstant now() const = 0;
  // Sleeps `d`; false when `cancel` stopped the sleep first.
  virtual bool sleep(MonoDuration d, const std::optional<core::async::CancelToken>& cancel) const = 0;
};

// The steady clock and the runtime's sleeps.
class SteadyModrinthClock final : public ModrinthClock {
 public:
  MonoInstant now() const override;
  bool sleep(MonoDuration d, const std::optional<core::async::CancelToken>& cancel) const override;
};

}  // namespace varu::content
