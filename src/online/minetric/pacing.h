// The directory client's own request pacing: Minetric answers a limited
// number of requests a minute per computer, so the client counts what it
// sent in the last 60 s (8 for the server list, 10 for the other kinds, one
// window) and doesn't send past that; after a 429 it sends nothing until the
// time the service named has passed. Instants are the caller's (monotonic),
// so the window and the block are tested without waiting.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "core/async/wait.h"
#include "core/error.h"
#include "core/http/client.h"
#include "online/minetric/fetch_kind.h"

namespace varu::online {

struct MinetricPacer {
  std::deque<core::async::Clock::time_point> window;  // oldest first
  std::optional<core::async::Clock::time_point> blocked_until;
};

// No wait: the request may go, and its instant is recorded. A wait: it must
// not be sent, and nothing is recorded. The caller holds the pacer's lock.
std::optional<core::async::Clock::duration> minetric_rate_limit(MinetricPacer& pacer, FetchKind kind,
                                                                core::async::Clock::time_point now);

// Blocks every request until `now + wait`; an existing longer block stays.
void minetric_block_until(MinetricPacer& pacer, core::async::Clock::duration wait,
                          core::async::Clock::time_point now);

// The answer's Retry-After in whole seconds, 1 to 600; 60 when it is
// missing or not a plain number of seconds.
std::uint64_t retry_after(const core::HttpHead& answer);

// `minetric_rate_limited` with the wait in whole seconds, rounded up, at
// least 1 (also its `seconds` param).
core::CoreError minetric_rate_limited_error(core::async::Clock::duration wait);

}  // namespace varu::online
