// The bench MCP endpoint's HTTP side: one path, `/mcp`, on 127.0.0.1.
// POST carries JSON-RPC messages to the handler the owner gives, GET opens
// the event stream that tells agents when the Steward tools change, DELETE
// ends a session. Requests are taken in a fixed order: the path (404), the
// token and origin (403, 401), the method (405), the content type (415),
// the body's size (413), its JSON (400), the session (404); only then does
// the handler see the message.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/cancel_token.h"
#include "core/async/watch.h"
#include "core/error.h"
#include "core/json/document.h"
#include "dev/mcp/session_store.h"
#include "online/local_http/loopback_server.h"

namespace varu::dev {

inline constexpr std::string_view kMcpPath = "/mcp";
inline constexpr std::string_view kMcpSessionHeader = "mcp-session-id";

struct McpEndpointLimits {
  std::chrono::milliseconds ping{15'000};
  std::size_t max_body = 8 * 1024 * 1024;
};

// The request's session: the id it named, or the one `initialize` made.
using McpSessionSlot = std::optional<std::string>;

// The answer to one parsed POST body; none when it held only notifications.
using McpMessageHandler =
    std::function<std::optional<nlohmann::ordered_json>(McpSessionSlot& session, const core::json::Value& message)>;

// What one running endpoint serves with. The functions are called on the
// connections' threads, which may outlive the endpoint's stop.
struct McpEndpoint {
  std::string token;
  std::shared_ptr<McpSessionStore> sessions;
  McpMessageHandler handle;
  // DELETE of a named session (known or not).
  std::function<void(const std::string& session)> end_session;
  // The tools signature the event streams follow (0 before any listing).
  std::function<core::async::WatchReceiver<std::uint64_t>()> watch_signature;
  // The count of open event streams, raised and lowered by each.
  std::shared_ptr<std::atomic<std::size_t>> open_streams;
  McpEndpointLimits limits;
};

struct BoundMcpListener {
  std::shared_ptr<online::local_http::LoopbackServer> server;
  // The port asked for couldn't be bound (another program holds it), so the
  // server listens on one the system picked.
  bool port_taken = false;
};

// A listener on 127.0.0.1 at `port`, else (none given, or it is taken) at a
// port the system picks. Failing both: `dev_mcp_failed` "The Dev MCP
// couldn't listen." with the system's error text.
core::Result<BoundMcpListener> bind_mcp_listener(std::optional<std::uint16_t> port, const McpEndpointLimits& limits);
// The same at a port the system picks.
core::Result<std::shared_ptr<online::local_http::LoopbackServer>> bind_mcp_any_port(const McpEndpointLimits& limits);

// Installs the endpoint on a bound server and starts accepting. `shutdown`
// stops the accepting and ends every event stream; connections accepted
// before go on until their peer closes them.
void serve_mcp_endpoint(online::local_http::LoopbackServer& server, std::shared_ptr<const McpEndpoint> endpoint,
                        core::async::CancelToken shutdown);

// The session header's value when it is visible ASCII (bytes 32 to 126 or
// tab); none otherwise.
std::optional<std::string> mcp_session_header(std::optional<std::string_view> value);

// The JSON-RPC error answer {"error": {"code", "message"}, "id", "jsonrpc"}.
nlohmann::ordered_json jsonrpc_error(const nlohmann::ordered_json& id, int code, std::string_view message);

// One event stream's chunks: ": connected", then a ping each interval and
// the list-changed message when the signature changes from a value that
// wasn't 0; none once the shutdown came or the signature's sender is gone.
class McpEventStream {
 public:
  McpEventStream(core::async::WatchReceiver<std::uint64_t> signature, core::async::CancelToken shutdown,
                 std::chrono::milliseconds ping);
  std::optional<std::string> next_chunk();

 private:
  core::async::WatchReceiver<std::uint64_t> signature_;
  core::async::CancelToken shutdown_;
  std::chrono::milliseconds ping_;
  core::async::Clock::time_point next_ping_;
  std::uint64_t last_ = 0;
  bool greeted_ = false;
  bool ended_ = false;
};

}  // namespace varu::dev
