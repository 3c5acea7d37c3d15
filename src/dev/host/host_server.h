// The dev host's HTTP API on its loopback listener. Every request is checked
// before its body is read:
//   any method, "/api/server-list/action": the published server list's own
//     route with its own token (any Origin 403, a wrong token 401, not POST
//     405, a body over 64 KiB 413; all in JSON);
//   every other path: the loopback gate with the host token (bare 401 with
//     WWW-Authenticate, or 403), whatever the path, before any 404;
//   GET  /api/events  the event stream (text/event-stream)
//   GET  /api/info    the host's record without its token
//   POST /api/call    {"method", "params"} -> {"ok": true, "result"} or
//                     {"error": CommandError, "ok": false}, always 200;
//                     a body over 16 MiB (or broken off) is a bare 413, one
//                     that isn't JSON a bare 400
//   anything else     bare 404
// Paths are compared byte for byte as sent (a percent escape is no match),
// the query ignored. Every answer, refusals included, carries the host's
// pid in `Varu-Host-Pid`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/error.h"
#include "dev/host/host_state.h"

namespace varu::dev {

inline constexpr std::size_t kMaxCallBody = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxActionBody = 64 * 1024;

class HostServer {
 public:
  // Binds 127.0.0.1 on a port the system picks: `dev_host_failed` "The dev
  // host couldn't listen." with the system's text when it can't.
  static core::Result<std::unique_ptr<HostServer>> bind();
  ~HostServer();

  std::uint16_t port() const;
  // Serves the API over the host's state until `stop`.
  void serve(std::shared_ptr<HostState> state);
  // Stops accepting and ends kept connections after their current request.
  void stop();

  struct Impl;

 private:
  HostServer() = default;
  std::shared_ptr<Impl> impl_;
};

}  // namespace varu::dev
