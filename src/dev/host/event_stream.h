// The dev host's event stream, GET /api/events: an endless body of
// server-sent events, one per `HostEvent` that reaches the host's channel
// after the request, filtered by the query (`names=a,b` keeps those names;
// `server=id` drops server-scoped events of other servers, while events
// without a key pass), with a greeting, a keep-alive comment every 15 s and
// "lagged" notices telling how many events a slow reader lost. The body ends
// when its end token (the host's) is cancelled, after the events sent before
// that, or when the channel closes; a client that goes away is noticed at
// the next write, which drops the subscription. The host counts its open
// streams so that its shut-down waits for each to write what it lets out
// before the process ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/async/wait.h"
#include "core/async/watch.h"
#include "dev/host/dev_events.h"
#include "dev/host/open_streams.h"

namespace httplib {
struct Response;
}

namespace varu::dev {

inline constexpr std::chrono::milliseconds kEventKeepAlive{15'000};

// The filters of one stream.
struct EventFilter {
  std::vector<std::string> names;     // empty: every name passes
  std::optional<std::string> server;  // none: every key passes
  bool operator==(const EventFilter&) const = default;
};

// Reads a query as a form (pairs split at "&", "+" as a space, percent
// escapes decoded): the last non-empty `server` and the last `names` (split
// at ",", empty pieces dropped) count; other pairs are ignored.
EventFilter parse_event_query(std::string_view query);

// Whether the event passes the filters (exact byte comparisons).
bool event_passes(const EventFilter& filter, const HostEvent& event);

// The query of a request target ("/api/events?names=x" gives "names=x"),
// empty when it has none.
std::string_view target_query(std::string_view target);

// One stream's subscription: its receiver, filters, keep-alive beat and the
// host's shutdown token.
class EventSubscription {
 public:
  EventSubscription(HostEventReceiver events, EventFilter filter, core::async::CancelToken shutdown,
                    std::chrono::milliseconds keep_alive = kEventKeepAlive);

  // One chunk of the body: its text, or an event's name line with the
  // event itself, whose payload and the blank line follow the text (so a
  // large payload is written from the channel's copy, not copied again for
  // each stream).
  struct Chunk {
    std::string text;
    SharedHostEvent event;
  };

  // The next chunk of the body: the greeting at once on the first call,
  // then an event, a keep-alive or a lagged notice as they come; none once
  // the body has ended (shutdown or a closed channel).
  std::optional<Chunk> next_chunk();
  // The same chunk as one text.
  std::optional<std::string> next_event_chunk();

 private:
  HostEventReceiver events_;
  EventFilter filter_;
  core::async::CancelToken shutdown_;
  std::chrono::milliseconds keep_alive_;
  core::async::Deadline next_ping_;
  bool greeted_ = false;
  bool ended_ = false;
  bool ending_ = false;
  std::uint64_t left_ = 0;  // events still to let out once ending
};

// Answers the stream: status 200, "text/event-stream", "Cache-Control:
// no-cache", "Connection: close" and a body that runs until the connection
// closes (no chunked framing) over a new subscription to `events` (made
// now, so it sees every event sent after this call), counted in `open`
// while the body lives. Never fails.
void event_stream_response(const HostEventSender& events, const core::async::CancelToken& shutdown,
                           const OpenStreams& open, std::string_view query, httplib::Response& res);

}  // namespace varu::dev
