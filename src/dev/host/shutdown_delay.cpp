/*
 * Blocks the caller for the delay, then cancels the token whatever result the sleep gave.
 */
#include "dev/host/shutdown_delay.h"

#include "core/async/wait.h"
#include "core/ignore.h"

namespace varu::dev {

namespace async = core::async;

void shutdown_after_delay(async::CancelToken shutdown) {
  core::ignore(async::sleep_for(kShutdownDelay), "nothing cancels the delay");
  shutdown.cancel();
}

}  // namespace varu::dev
