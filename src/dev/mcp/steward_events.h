// Following a Steward MCP endpoint's own event stream: one GET in the
// client's session (opened already), kept open with no time limit, each
// event handed on as it arrives.
#pragma once

#include <functional>
#include <string_view>

#include "core/async/cancel_token.h"
#include "core/error.h"
#include "dev/mcp/sse.h"
#include "dev/mcp/steward.h"

namespace varu::dev {

// Reads the stream until its body ends (success), the transfer fails or
// `cancel` fires (`Cancelled`). `token` is the endpoint's bearer token,
// never logged. No answer is `steward_unreachable`; 401 or 403
// `steward_unauthorized`; 400 or 404 to a request that carried the session's
// id ends that session, so that the next use opens a new one, and, like any
// other status of 400 or more, is the `Network` error with the status.
core::Status steward_follow_events(StewardClient& client, std::string_view token, const core::async::CancelToken& cancel,
                                   const std::function<void(const SseEvent&)>& on_event);

}  // namespace varu::dev
