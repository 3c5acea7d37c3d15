#include "dev/mcp/steward_events.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "core/http/client.h"
#include "core/http/factories.h"

namespace varu::dev {

using core::CoreError;
using core::fail;

core::Status steward_follow_events(StewardClient& client, std::string_view token, const core::async::CancelToken& cancel,
                                   const std::function<void(const SseEvent&)>& on_event) {
  // A client of its own: the stream may stay quiet for long, and the
  // shared client would end it after its read time-out.
  static const core::HttpClient streams = core::loopback_http_client();
  const std::optional<std::string> session = client.session_id();
  core::HttpRequest request{.method = "GET", .url = client.url()};
  request.headers = {
      {"Authorization", "Bearer " + std::string(token)},
      {"Accept", "text/event-stream"},
      {"MCP-Protocol-Version", std::string(kMcpProtocolVersion)},
  };
  if (session) request.headers.push_back({"Mcp-Session-Id", *session});

  std::uint16_t status = 0;
  SseBuffer buffer;
  auto done = streams.stream(
      request,
      [&](const core::HttpHead& head) {
        status = head.status;
        return head.status < 400;
      },
      [&](std::string_view chunk) {
        for (const SseEvent& event : read_sse_event(buffer, chunk)) on_event(event);
        return true;
      },
      &cancel);
  if (status == 0) {
    const core::HttpFailure& f = done.error();
    if (f.kind == core::HttpFailureKind::Cancelled) return fail(CoreError::cancelled());
    return fail(CoreError::area("steward_unreachable", fmt::format("The {}'s Steward MCP doesn't answer.", client.label()),
                                {}, fmt::format("{}: {}", client.url(), f.text)));
  }
  if (status == 401 || status == 403)
    return fail(CoreError::area("steward_unauthorized",
                                fmt::format("The {}'s Steward MCP refused the token.", client.label()), {}, client.url()));
  if (status >= 400) {
    // The endpoint has forgotten the session: it is let go (its end sent
    // for good measure), and the next use opens a new one.
    if (session && (status == 400 || status == 404)) steward_end_session(client);
    return fail(CoreError::network(client.url(), status));
  }
  if (!done) return fail(done.error().to_error());
  return {};
}

}  // namespace varu::dev
