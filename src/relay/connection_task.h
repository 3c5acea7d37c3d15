// The connection task of one relay client: sets up the TLS side once, then
// runs relay sessions one after another. A lost session publishes
// reconnecting and waits the back-off (the first wait, doubled after each,
// up to the most; back to the first after a session that had been ready);
// a refusal publishes failed and ends; the stop publishes off and ends.
// Across sessions it keeps the share code to resume and the last Ready.
#pragma once

#include <memory>
#include <optional>

#include "relay/config.h"
#include "relay/fingerprint.h"
#include "relay/guest_streams.h"

namespace varu::relay {

// Runs on the blocking pool until the client ends.
void relay_connection_task(const RelayConfig& config, std::optional<Fingerprint> fingerprint,
                           std::shared_ptr<StateSender> state, std::shared_ptr<GuestTable> guests, StopReceiver stop);

// A wait as the log writes it: "1s", "250ms".
std::string retry_text(std::chrono::milliseconds d);

}  // namespace varu::relay
