// A cpp-httplib server on 127.0.0.1 with a port the system picks, as the
// launcher's loopback APIs run it: it listens on a thread of the runtime's
// elastic blocking pool and serves every connection as a blocking-pool task
// (so long calls and long-lived event streams never starve other
// connections), keeps connections alive without a request count and keeps
// the library's limits on the head and its read and keep-alive time-outs.
// The owner installs its handlers on `http()` before `start`.
#pragma once

#include <httplib.h>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/document.h"
#include "online/local_http/gate.h"

namespace varu::online::local_http {

class LoopbackServer {
 public:
  // Binds the listener; the system error's text when it can't.
  static core::TextResult<std::shared_ptr<LoopbackServer>> bind();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  std::uint16_t port() const { return port_; }
  httplib::Server& http();

  // Starts accepting, on a thread of the blocking pool.
  void start();
  // Stops accepting: the listener closes, so new connections are refused.
  // Connections accepted before keep being served until their client closes
  // them or they stay idle past the keep-alive time-out.
  void stop_accepting();
  // Stops accepting and ends kept connections after their current request.
  void stop();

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

// Serves a call route: reads the body against `limit` (413 over it, and the
// connection closes), parses {"method", "params"} (400 if it isn't JSON) and
// answers `call`'s outcome in the call envelope. A body that isn't an object
// calls with no method.
using CallHandler = std::function<core::Result<nlohmann::ordered_json>(std::string_view method,
                                                                       const std::optional<core::json::Value>& params)>;
void serve_call_route(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read,
                      std::size_t limit, const CallHandler& call);

}  // namespace varu::online::local_http
