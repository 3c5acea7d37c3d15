// One ping of one parsed address, without cache: SRV lookup, resolution,
// the connection race, the modern status exchange with its ping and pong,
// and the legacy fallback. Bounded by a 5 s deadline from admission through
// the pinger's gate (plus any wait for an IP lock); never fails otherwise.
#pragma once

#include <cstdint>

#include "online/ping/codec.h"
#include "online/ping/connect.h"
#include "online/ping/pinger.h"

namespace varu::online {

struct PingOutcome {
  PingResult result;
  std::uint8_t kind = kNoFailure;  // a PingFailure number, or kNoFailure
};

// Waits for a permit of the pinger's gate, then pings.
PingOutcome ping_once(Pinger& pinger, const ServerAddress& address, std::int32_t protocol);
// The same for a caller that holds a permit already (`Pinger::admit`): the
// 5 s start now.
PingOutcome ping_admitted(Pinger& pinger, const ServerAddress& address, std::int32_t protocol);

// The kind a frame read error stands for (Elapsed aside): Closed and a
// reset or aborted connection are NoResponse, the rest InvalidResponse.
PingFailure frame_error_failure(const FrameError& error);

}  // namespace varu::online
