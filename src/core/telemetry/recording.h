// Putting usage events into the queue, the background upload timer, the
// flush at exit and the install id reset.
#pragma once

#include <chrono>
#include <memory>

#include "core/async/cancel_token.h"
#include "core/telemetry/telemetry.h"

namespace varu::core::telemetry {

// Checks the event and queues it (or leaves it out, logged at debug level).
void record_usage_event(Telemetry& telemetry, UsageEvent event);

struct TimerPeriods {
  std::chrono::steady_clock::duration first = std::chrono::seconds(60);
  std::chrono::steady_clock::duration then = std::chrono::seconds(300);
};

// Uploads after `first`, then `then` after each upload ends, until `stop`.
void usage_data_timer(std::shared_ptr<Telemetry> telemetry, async::CancelToken stop, TimerPeriods periods = {});

// At exit: an upload for at most `limit` (then abandoned and told to stop),
// then the queue saved whatever happened.
void usage_data_exit_flush(std::shared_ptr<Telemetry> telemetry,
                           std::chrono::steady_clock::duration limit = std::chrono::seconds(2));

// Gives the installation a new install id and empties the queue.
void install_id_reset(Telemetry& telemetry);

}  // namespace varu::core::telemetry
