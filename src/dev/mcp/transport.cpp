/*
 * Serves one MCP endpoint on a loopback HTTP server. A listener is bound first;
 * `serve_mcp_endpoint` then installs the handlers and starts it. Each request passes the head
 * check before its body is read. GET and DELETE are finished in the pre-routing handler, while
 * POST goes on to its route, where the message is parsed and given to the endpoint's `handle`. An
 * open GET stream pulls its chunks from `McpEventStream` until shutdown.
 */
#include "dev/mcp/transport.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <utility>

#include "core/async/wait.h"

namespace varu::dev {

namespace local_http = online::local_http;

namespace {

constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kListChanged =
    "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n\n";

local_http::Answer status_only(std::uint16_t status) { return local_http::status_answer(status); }

// The id is null because these errors are raised before the message's own id has been read.
local_http::Answer rpc_error_answer(std::uint16_t status, int code, std::string_view message) {
  local_http::Answer answer = local_http::json_response(jsonrpc_error(nullptr, code, message));
  answer.status = status;
  return answer;
}

// The head's checks, before any body byte: path, gate, method, content type.
std::optional<local_http::Answer> check_head(const McpEndpoint& endpoint, const local_http::RequestHead& head) {
  // An empty result lets the request go on. The path comes first, so a wrong path gets 404
  // whatever its token, and the gate comes before the method and type.
  if (head.path != kMcpPath) return status_only(404);
  if (const auto status = local_http::check_local_origin(head.header, endpoint.token); status != 0)
    return status_only(status);
  if (head.method == "GET" || head.method == "DELETE") return std::nullopt;
  if (head.method == "POST") {
    const auto type = head.header("Content-Type");
    // A prefix match, so that "application/json; charset=utf-8" passes; a missing header is
    // refused as well.
    if (!type || !type->starts_with(kJsonType)) return status_only(415);
    return std::nullopt;
  }
  local_http::Answer refused = status_only(405);
  refused.headers.emplace_back("Allow", "GET, POST, DELETE");
  return refused;
}

std::optional<std::string> session_of(const httplib::Request& req) {
  return mcp_session_header(local_http::request_headers(req)(kMcpSessionHeader));
}

// Lowers the open-stream count when the stream's body is dropped.
struct StreamCount {
  // The counter may be null, and then nothing is counted. Shared ownership keeps it alive for a
  // stream that outlasts the endpoint.
  explicit StreamCount(std::shared_ptr<std::atomic<std::size_t>> n) : count(std::move(n)) {
    if (count) count->fetch_add(1);
  }
  ~StreamCount() {
    if (count) count->fetch_sub(1);
  }
  // A copy would lower the count a second time for a single raise.
  StreamCount(const StreamCount&) = delete;
  StreamCount& operator=(const StreamCount&) = delete;
  std::shared_ptr<std::atomic<std::size_t>> count;
};

void open_event_stream(const McpEndpoint& endpoint, const core::async::CancelToken& shutdown, httplib::Response& res) {
  struct Stream {
    Stream(const McpEndpoint& endpoint, const core::async::CancelToken& shutdown)
        : counted(endpoint.open_streams), events(endpoint.watch_signature(), shutdown, endpoint.limits.ping) {}
    StreamCount counted;
    McpEventStream events;
  };
  // The provider is kept in a copyable function object, but `StreamCount` can't be copied, so the
  // lambda holds a shared pointer. Dropping the last copy lowers the count.
  auto stream = std::make_shared<Stream>(endpoint, shutdown);
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider("text/event-stream", [stream](std::size_t, httplib::DataSink& sink) {
    // Blocks the connection's thread until there's something to send, at most about one ping
    // interval.
    auto chunk = stream->events.next_chunk();
    if (!chunk) {
      sink.done();
      return true;
    }
    return sink.write(chunk->data(), chunk->size());
  });
}

void serve_post(const McpEndpoint& endpoint, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& read) {
  const auto body = local_http::read_limited_body(req, read, endpoint.limits.max_body);
  if (!body) {
    local_http::put_answer(res, status_only(413));
    // Part of the body may still be unread, and on a kept connection those bytes would be taken
    // for the next request.
    res.set_header("Connection", "close");
    return;
  }
  auto doc = core::json::Document::parse(*body);
  if (!doc) {
    local_http::put_answer(res, rpc_error_answer(400, -32700, "Parse error"));
    return;
  }
  // A view into `doc`, which must stay alive until `handle` has returned. A message that isn't an
  // object is passed on too, as not being `initialize`.
  const core::json::Value message = doc->root();
  bool initialize = false;
  if (message.is_object()) {
    const auto method = message.find("method");
    initialize = method && method->is_string() && method->string().value_or("") == "initialize";
  }
  McpSessionSlot session = session_of(req);
  if (initialize) {
    // An `initialize` starts without the id it was sent with, so a stale id can't get it refused
    // with 404.
    session.reset();
  } else if (session && !endpoint.sessions->touch_mcp_session(*session)) {
    local_http::put_answer(res, rpc_error_answer(404, -32001, "Session not found"));
    return;
  }
  // No answer means there's nothing to reply, hence the 202. The session slot is read again
  // afterwards, and whatever id it then holds goes out in the header.
  const auto answer = endpoint.handle(session, message);
  local_http::put_answer(res, answer ? local_http::json_response(*answer) : status_only(202));
  if (session) res.set_header(std::string(kMcpSessionHeader), *session);
}

}  // namespace

nlohmann::ordered_json jsonrpc_error(const nlohmann::ordered_json& id, int code, std::string_view message) {
  nlohmann::ordered_json error = nlohmann::ordered_json::object();
  error["code"] = code;
  error["message"] = message;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["error"] = std::move(error);
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  return out;
}

std::optional<std::string> mcp_session_header(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (const char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    // Allows tab and bytes 32 to 126; one other byte, such as 127, voids the whole value. An empty
    // header passes and gives an empty string.
    if (b != '\t' && (b < 32 || b > 126)) return std::nullopt;
  }
  return std::string(*value);
}

core::Result<std::shared_ptr<local_http::LoopbackServer>> bind_mcp_any_port(const McpEndpointLimits& limits) {
  local_http::LoopbackServer::Limits server_limits;
  server_limits.max_body = limits.max_body;
  // Port 0 lets the system choose a free port.
  auto bound = local_http::LoopbackServer::bind(server_limits, 0);
  if (!bound)
    return core::fail(core::CoreError::area("dev_mcp_failed", "The Dev MCP couldn't listen.", {}, bound.error()));
  return std::move(*bound);
}

core::Result<BoundMcpListener> bind_mcp_listener(std::optional<std::uint16_t> port, const McpEndpointLimits& limits) {
  if (port) {
    local_http::LoopbackServer::Limits server_limits;
    server_limits.max_body = limits.max_body;
    // Any failure to bind the wanted port falls through to a free one, and `port_taken` then tells
    // the caller that the port differs from the request.
    if (auto bound = local_http::LoopbackServer::bind(server_limits, *port))
      return BoundMcpListener{.server = std::move(*bound)};
  }
  auto any = VARU_TRY(bind_mcp_any_port(limits));
  return BoundMcpListener{.server = std::move(any), .port_taken = port.has_value()};
}

void serve_mcp_endpoint(local_http::LoopbackServer& server, std::shared_ptr<const McpEndpoint> endpoint,
                        core::async::CancelToken shutdown) {
  auto& http = server.http();
  server.set_head_check([endpoint](const local_http::RequestHead& head) { return check_head(*endpoint, head); });
  // The handlers share ownership of the endpoint, so it lives as long as they do. They must all be
  // in place before `start`.
  http.set_pre_routing_handler([endpoint, shutdown](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (req.method == "POST") return R::Unhandled;
    const auto session = session_of(req);
    if (req.method == "GET") {
      if (!session || !endpoint->sessions->touch_mcp_session(*session)) {
        local_http::put_answer(res, rpc_error_answer(404, -32001, "Session not found"));
      } else {
        open_event_stream(*endpoint, shutdown, res);
      }
      return R::Handled;
    }
    // DELETE: the head check let nothing else through.
    if (session) endpoint->end_session(*session);
    local_http::put_answer(res, status_only(200));
    return R::Handled;
  });
  http.Post(std::string(kMcpPath), [endpoint](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& read) {
    serve_post(*endpoint, req, res, read);
  });
  server.start();
}

McpEventStream::McpEventStream(core::async::WatchReceiver<std::uint64_t> signature, core::async::CancelToken shutdown,
                               std::chrono::milliseconds ping)
    : signature_(std::move(signature)),
      shutdown_(std::move(shutdown)),
      ping_(ping),
      next_ping_(core::async::deadline_after(ping)) {
  // The present value is the starting point, so a new stream announces only later changes.
  last_ = signature_.borrow();
}

std::optional<std::string> McpEventStream::next_chunk() {
  if (ended_) return std::nullopt;
  if (!greeted_) {
    greeted_ = true;
    return std::string(": connected\n\n");
  }
  while (!shutdown_.is_cancelled()) {
    // A due ping goes first, so a signature that keeps changing can't hold
    // it back; the shutdown was looked at before either.
    const auto now = core::async::Clock::now();
    if (now >= next_ping_) {
      next_ping_ += ping_;
      // After a long gap, missed pings aren't made up. With a 15 s interval, a ping due at 15 and
      // sent at 50 would next be due at 30, already past, so it moves to 65.
      if (next_ping_ <= now) next_ping_ = now + ping_;
      return std::string(": ping\n\n");
    }
    auto changed = signature_.changed(core::async::Until(shutdown_, next_ping_));
    if (changed) {
      const std::uint64_t before = std::exchange(last_, signature_.borrow());
      // A change away from 0 is recorded but not announced, and neither is a wake-up with an equal
      // value: 0 to 7 is silent, 7 to 9 is sent.
      if (before != 0 && before != last_) return std::string(kListChanged);
      continue;
    }
    // A time-out only means that the ping is due, which the next round sends. Any other error ends
    // the stream for good.
    if (changed.error() != core::async::WaitError::TimedOut) break;
  }
  ended_ = true;
  return std::nullopt;
}

}  // namespace varu::dev
