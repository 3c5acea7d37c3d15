// The launcher's loopback HTTP/1.1 servers (the control endpoint, the dev
// host) on 127.0.0.1 with a port the system picks. cpp-httplib routes the
// requests and writes the answers; the connections are ours, so that no
// client, however slow or hostile, can hold more than its share:
//
// - the system hands a new connection over only once its first bytes have
//   come or about a second has passed (until then it holds it itself);
//   one that has sent nothing yet then waits in the accept loop without a
//   thread, at most `Limits::waiting` of them (past that the one waiting
//   longest is closed), until its first bytes come or the idle deadline
//   passes; the loop accepts in batches and looks at what a connection has
//   sent without reading it;
// - a new connection whose whole request has come and whose head the owner's
//   check refuses is answered and closed by the accept loop, without a
//   thread or a seat;
// - connections that have sent something are served on threads of their own
//   (never on the runtime's pools), at most `Limits::connections` at once;
//   past the cap the connection idle longest since it served a request is
//   closed to make room; a newcomer whose whole head has come (as a real
//   client's does at once) may close, when none is idle, the one that has
//   been reading its head longest; any other newcomer, or one for which
//   nothing can make room (every connection serves a request or has its
//   whole head), is refused at once (503, then closed), never queued, so a
//   flood of connections costs the server a few system calls each;
// - a request head must come whole within `head_deadline`, with a request
//   line of at most 8 KiB, at most 100 header lines and 64 KiB in all
//   (414, 431 or 408 past them, then closed); a kept connection waiting for
//   its next request is closed after `idle_deadline`;
// - every answer carries the owner's answer headers, if it set any;
// - the owner's head check (token, `Origin`) runs once the head is read and
//   before any body byte; a refusal is answered with `Connection: close`
//   and the connection closes, so an unread body is never read as a request.
//   A refused connection leaves the cap as its refusal goes out: what the
//   client still sends is drained for at most half a second, on the side
//   (at most `Limits::connections` such at once; past that it closes after
//   what it has sent), so clients that hold refused connections open keep
//   no seat.
//   A body left unread by a handler (over its limit) closes the connection
//   too.
//
// The owner sets the head check and installs its handlers on `http()`
// before `start`.
#pragma once

#include <httplib.h>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"
#include "online/local_http/caller_watch.h"
#include "online/local_http/gate.h"

namespace varu::online::local_http {

// A request's head as the server read it, before any body byte.
struct RequestHead {
  std::string method;
  std::string path;  // the target without its query
  HeaderLookup header;
};

// Header lines, in the order they are written.
using AnswerHeaders = std::vector<std::pair<std::string, std::string>>;

// None to let the request go on to its route; else the refusal to answer.
using HeadCheck = std::function<std::optional<Answer>(const RequestHead& head)>;

// A request head split into its parts (names as sent, values trimmed).
struct RequestHeadFields {
  std::string method;
  std::string path;
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> fields;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  // The first value of a field, its name matched without case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The parts of a whole head (its blank line included); none when it isn't
// one ("METHOD target version", then "name: value" lines, a decimal
// Content-Length). A field with an empty value is left out.
std::optional<RequestHeadFields> parse_request_head(std::string_view head);

// Finds the end of a request head in a buffer that grows, looking at each
// byte once, and holds the bounds of `LoopbackServer`.
class HeadScanner {
 public:
  // For the same buffer each time, grown since: the head's length with its
  // blank line, 0 while it isn't whole, or the refusal (414, 431).
  std::expected<std::size_t, std::uint16_t> scan(std::string_view buffer);

 private:
  std::size_t line_ends_ = 0;                      // CRLFs seen
  std::size_t from_ = 0;                           // where the next look starts
  std::size_t last_end_ = std::string_view::npos;  // just past the last CRLF
};

// What a call route answers: `call` with the body's method and params.
using CallHandler = std::function<core::Result<nlohmann::ordered_json>(std::string_view method,
                                                                       const std::optional<core::json::Value>& params)>;
// The same with the call's watch on its caller, whose token is cancelled
// when the caller closes its connection before the answer.
using WatchedCallHandler = std::function<core::Result<nlohmann::ordered_json>(
    std::string_view method, const std::optional<core::json::Value>& params, CallerWatch& caller)>;

class LoopbackServer {
 public:
  struct Limits {
    std::size_t connections = 64;
    std::chrono::milliseconds head_deadline{10'000};
    std::chrono::milliseconds idle_deadline{5'000};
    // The longest wait for one read of a body or one write of an answer.
    std::chrono::milliseconds io_timeout{5'000};
    // The largest body any route takes; a longer one is refused (413)
    // before its first byte is read.
    std::size_t max_body = 16 * 1024 * 1024;
    // New connections that have sent nothing yet, held without threads.
    std::size_t waiting = 256;
  };
  static constexpr std::size_t kMaxRequestLine = 8 * 1024;
  static constexpr std::size_t kMaxHead = 64 * 1024;
  static constexpr std::size_t kMaxHeaderLines = 100;

  // Binds the listener; the system error's text when it can't.
  static core::TextResult<std::shared_ptr<LoopbackServer>> bind(Limits limits);
  // The same on a given port (0: the system picks one); fails when another
  // socket listens on it.
  static core::TextResult<std::shared_ptr<LoopbackServer>> bind(Limits limits, std::uint16_t port);
  static core::TextResult<std::shared_ptr<LoopbackServer>> bind() { return bind(Limits{}); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  std::uint16_t port() const { return port_; }
  httplib::Server& http();
  void set_head_check(HeadCheck check);
  // Headers written on every answer, the server's own refusals included, so
  // that a client can tell this server's answers from another program's on
  // the same port. None by default. Set before `start`.
  void set_answer_headers(AnswerHeaders headers);
  // Serves POST `path` here, without the library, for the usual call (HTTP/1.1
  // with a Content-Length, not chunked, no Expect): the same answer as
  // `serve_call_route` with `max_body`, written straight to the socket, as
  // calls come in loops and the library's parsing and header maps cost more
  // than the call. Other requests on the path still go to the library's
  // route, which the owner installs too. Set before `start`.
  void set_call_route(std::string path, std::size_t max_body, CallHandler call);
  // The same for a handler that watches its caller.
  void set_call_route(std::string path, std::size_t max_body, WatchedCallHandler call);

  // Starts accepting, on a thread of its own.
  void start();
  // Stops accepting: the listener closes, so new connections are refused.
  // Connections accepted before keep being served until their client closes
  // them or they stay idle past the idle deadline.
  void stop_accepting();
  // Stops accepting and ends kept connections after their current request.
  void stop();

  // Connections open now (those waiting for their first bytes too), and
  // those of them waiting idle for a further request (for tests and
  // diagnostics).
  std::size_t open_connections() const;
  std::size_t idle_connections() const;

  struct Impl;

 private:
  LoopbackServer() = default;
  std::shared_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// Writes an answer into the library's response (a Content-Type header
// becomes the body's type).
void put_answer(httplib::Response& res, const Answer& answer);

// The request's headers as the gate reads them: the first of repeated ones.
HeaderLookup request_headers(const httplib::Request& req);

// Reads a request's body against a limit; none when it is over the limit or
// its reading failed. A request without a length or chunks has an empty
// body (the library would read to the connection's end).
std::optional<std::string> read_limited_body(const httplib::Request& req, const httplib::ContentReader& read,
                                             std::size_t limit);

// The answer of a call route: {"ok": true, "result"} or {"error":
// CommandError, "ok": false}; the error's keys in byte order.
nlohmann::ordered_json call_envelope(core::Result<nlohmann::ordered_json> result);

// The answer of a call route to a whole body: parses {"method", "params"}
// (400 if it isn't JSON) and answers `call`'s outcome in the call envelope.
// A body that isn't an object calls with no method.
Answer call_answer(std::string_view body, const CallHandler& call);
Answer call_answer(std::string_view body, const WatchedCallHandler& call, CallerWatch& caller);

// Serves a call route through the library: reads the body against `limit`
// (413 over it, and the connection closes) and answers `call_answer`.
void serve_call_route(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read,
                      std::size_t limit, const CallHandler& call);
// The same for a handler that watches its caller. The library's requests
// (a chunked body, an Expect, HTTP/1.0) can't be watched: their calls see a
// caller that stays.
void serve_call_route(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read,
                      std::size_t limit, const WatchedCallHandler& call);

}  // namespace varu::online::local_http
