/*
 * Reads the monotonic clock and sleeps through the runtime, reducing a sleep that ended in an
 * error to false.
 */
#include "content/modrinth/clock.h"

#include "core/async/wait.h"

namespace varu::content {

MonoInstant SteadyModrinthClock::now() const { return MonoClock::now(); }

bool SteadyModrinthClock::sleep(MonoDuration d, const std::optional<core::async::CancelToken>& cancel) const {
  return core::async::sleep_for(d, cancel).has_value();
}

}  // namespace varu::content
