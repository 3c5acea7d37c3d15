// The dev host's delayed stop: `dev_host_shutdown` answers first, then the
// host's shutdown token is cancelled a moment later, which ends the event
// streams and the host.
#pragma once

#include <chrono>

#include "core/async/cancel_token.h"

namespace varu::dev {

// How long after `dev_host_shutdown` answered the host stops.
inline constexpr std::chrono::milliseconds kShutdownDelay{150};

// Waits `kShutdownDelay`, then cancels `shutdown`; the host method that
// asks for a shut-down runs it as its own task after it answered.
void shutdown_after_delay(core::async::CancelToken shutdown);

}  // namespace varu::dev
