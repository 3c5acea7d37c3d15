// The control endpoint's HTTP server: cpp-httplib on 127.0.0.1 with a port
// the system picks, listening on a thread of the blocking pool and serving
// every connection as a blocking-pool task (a call may wait minutes for a
// game). Every request passes the loopback gate and the route check before
// its body is read:
//   GET  /api/info   {"pid","startedAt","url","version"} (never the token)
//   POST /api/call   {"method", "params"} -> {"ok": true, "result"} or
//                    {"error": CommandError, "ok": false}, always 200
// Refusals are bodiless: 401 (with WWW-Authenticate), 403, 404, 400 for a
// body that isn't JSON, 413 for one over 65,536 bytes or broken off.
// Connections are kept alive without a request count; the library's limits
// on the head and its read and keep-alive time-outs (5 s) stay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/control/control_info.h"
#include "core/error.h"
#include "core/json/document.h"

namespace varu::app {

inline constexpr std::size_t kMaxControlBody = 65536;

// Runs one method with its params (nothing when the body had none); may be
// called from several connections at once.
using ControlCall = std::function<core::Result<nlohmann::ordered_json>(std::string_view method,
                                                                       const std::optional<core::json::Value>& params)>;

class ControlServer {
 public:
  // Binds the listener: `control_failed` "The launcher's control API
  // couldn't listen." when it can't.
  static core::Result<std::shared_ptr<ControlServer>> bind();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;
  ~ControlServer();

  std::uint16_t port() const { return port_; }
  // Starts serving with the record and the call function.
  void serve(std::shared_ptr<const ControlInfo> info, ControlCall call);
  // Stops accepting: the listener closes, so new connections are refused.
  // Connections accepted before keep being served until their client closes
  // them or they stay idle past the keep-alive time-out.
  void stop_accepting();

  struct Impl;

 private:
  ControlServer() = default;
  std::shared_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace varu::app
