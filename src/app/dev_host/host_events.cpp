/*
 * Opens the dev host's event stream over HTTP and passes its parsed events on through a bounded
 * channel. The subscribing call finds or starts the host, then leaves the reading to a blocking
 * task and waits on a watch channel for how the request began: a status, or an error text. It
 * hands out the receiver only after a success status; from then on the events channel alone links
 * reader and receiver.
 */
#include "app/dev_host/host_events.h"

#include <memory>
#include <optional>
#include <utility>

#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/http/status_class.h"

namespace varu::app {

namespace async = core::async;

void forward_host_events(const HostHandle& host, const core::HttpRequest& request,
                         async::WatchSender<std::optional<StreamStart>>& started, HostEventSender events,
                         const async::CancelToken& cancel) {
  bool head_seen = false;
  // Kept across chunks, so an event cut between two reads can be completed by the next.
  dev::SseBuffer buffer;
  auto sent = host.http.stream(
      request,
      [&](const core::HttpHead& head) {
        head_seen = true;
        // Checked before the status: a 200 from some other listener must not count as the host's
        // answer.
        if (!answered_by_host(head, host.info)) {
          started.send(StreamStart(std::unexpected(core::error_detail(not_the_host(host)).value_or(""))));
          return false;
        }
        started.send(StreamStart(head.status));
        // A 404, say, ends the request here, its status already reported.
        return core::is_success_status(head.status);
      },
      [&](std::string_view chunk) {
        for (auto& event : dev::read_sse_event(buffer, chunk))
          if (!events.send(std::move(event), async::Until(cancel))) return false;
        return true;
      },
      &cancel);
  // Without a head nothing has been reported yet, and the subscriber would wait on. A failure
  // after the head isn't reported: the events just end.
  if (!head_seen) started.send(StreamStart(std::unexpected(sent ? std::string("no answer") : sent.error().text)));
}

core::Result<HostEventReceiver> subscribe_events(HostClient& client, std::string_view query) {
  const HostHandle host = VARU_TRY(ensure_host_started(client));
  // Comes before the request that carries the host's authorization, so a refused host isn't sent
  // it.
  if (auto refused = check_before_sending(host)) return core::fail(std::move(*refused));
  core::HttpRequest request;
  request.url = host.info.url + "/api/events?" + std::string(query);
  request.headers = {{"Authorization", host_authorization(host.info)}, {"Accept", "text/event-stream"}};

  auto [events, receiver] = async::bounded_channel<dev::SseEvent>(kHostEventBacklog);
  auto [started, start_seen] = async::watch_channel<std::optional<StreamStart>>(std::nullopt);
  auto& runtime = async::Runtime::current_or_global();
  const async::CancelToken cancel = runtime.shutdown_token();
  // The reader lives as long as the stream: the blocking pool holds it. It
  // outlives this call, holding only copies: it ends when the receiver goes
  // (its next send fails) or when the runtime's shut-down cancels its read.
  runtime
      .spawn_blocking([host, request, started = std::move(started), events = std::move(events), cancel]() mutable {
        forward_host_events(host, request, started, std::move(events), cancel);
      })
      .detach();  // holds only copies: ends with its receiver or the runtime's shut-down

  auto start = start_seen.wait_for([](const std::optional<StreamStart>& s) { return s.has_value(); },
                                   async::Until(cancel));
  if (!start) return core::fail(core::CoreError::cancelled());
  // Three layers: `*start` is the optional, `**start` the status or error text, `***start` the
  // status itself.
  if (!**start) {
    return core::fail(core::CoreError::area("dev_host_unreachable", "The dev host doesn't answer.", {},
                                            (*start)->error()));
  }
  const std::uint16_t status = ***start;
  if (!core::is_success_status(status)) {
    return core::fail(core::CoreError::area("dev_host_refused", "The dev host refused the call.", {},
                                            status_detail(status)));
  }
  return std::move(receiver);
}

}  // namespace varu::app
