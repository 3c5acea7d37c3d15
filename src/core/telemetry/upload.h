// Uploading the usage-data queue: batches of at most 200 events, each body
// bounded to 256,000 bytes unless one event alone is larger, posted by the
// `UsageSender`; the answer decides whether the batch leaves the queue or
// the run stops and waits.
#pragma once

#include <optional>
#include <string>

#include "core/async/cancel_token.h"
#include "core/telemetry/telemetry.h"

namespace varu::core::telemetry {

inline constexpr std::size_t kMaxBatchEvents = 200;
inline constexpr std::size_t kMaxBatchBytes = 256'000;

// The upload body of the first `n` queued events (call inside `with_state`).
std::string usage_upload_body(const TelemetryState& state, std::size_t n);

// One upload run: sends batches until the queue is empty, usage data is off,
// a retry delay lies ahead, the sender says to retry later, or `stop` is
// cancelled; then saves the queue. Runs follow one another (`send_lock`).
void send_usage_data(Telemetry& telemetry, const std::optional<async::CancelToken>& stop = std::nullopt);

}  // namespace varu::core::telemetry
