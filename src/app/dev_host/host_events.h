// The dev host's events as the application receives them: a subscription
// to the host's event stream (GET "<url>/api/events?<query>", server-sent
// events) whose reader task turns the body into events (name and JSON data)
// and queues them, in the host's order, into a bounded channel. A full
// channel holds the reader back (nothing is dropped). The subscription ends
// when the host ends the stream or the body breaks (the receiver then sees
// Closed), or when the receiver is dropped (the reader stops at the next
// event). Reconnecting is the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/dev_host/host_client.h"
#include "core/async/cancel_token.h"
#include "core/async/channel.h"
#include "core/async/watch.h"
#include "core/error.h"
#include "core/http/client.h"
#include "dev/mcp/sse.h"

namespace varu::app {

inline constexpr std::size_t kHostEventBacklog = 4096;

using HostEventSender = core::async::ChannelSender<dev::SseEvent>;
using HostEventReceiver = core::async::ChannelReceiver<dev::SseEvent>;

// How the stream's answer began: its status, or the transport's text when
// no answer came.
using StreamStart = core::TextResult<std::uint16_t>;

// Opens the host's event stream (the host found or started first). Failures:
// those of `ensure_host_started`; `dev_host_unreachable` "The dev host
// doesn't answer." with the transport's text when no answer came, or when
// the host's process has ended or the answer isn't the host's (the handle
// is then disproved, see `HostHandle`);
// `dev_host_refused` "The dev host refused the call." with "<status>
// <reason phrase>" for a status outside 200..299.
core::Result<HostEventReceiver> subscribe_events(HostClient& client, std::string_view query);

// The reader task's work: sends `request` with the host's client, reports
// how the answer began into `started` (an answer that isn't the host's as
// a text), and for a status in 200..299 feeds
// the body to the event reader and queues every event it completes into
// `events`, waiting for room. Returns when the body ends or breaks, when the
// receiver is gone or when `cancel` fires.
void forward_host_events(const HostHandle& host, const core::HttpRequest& request,
                         core::async::WatchSender<std::optional<StreamStart>>& started, HostEventSender events,
                         const core::async::CancelToken& cancel);

}  // namespace varu::app
