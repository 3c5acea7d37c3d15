// Finding and reaching a server: socket addresses, the resolution of one
// connect target under a time limit (the system resolver on the blocking
// pool), and the connection race over a target's addresses (a new attempt
// every 250 ms or at once after a failure, the first connection wins).
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/async/wait.h"
#include "online/ping/socket.h"

namespace varu::online {

struct SockAddr {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  // The IP address without port ("127.0.0.1", "::1").
  std::string ip_text() const;
  std::uint16_t port() const;
  static SockAddr from_ip(std::string_view ip, std::uint16_t port);  // the IP must be a literal
};

struct Resolved {
  enum class Outcome { Addresses, UnknownHost, Failed, TimedOut };
  Outcome outcome = Outcome::Failed;
  std::vector<SockAddr> addresses;  // in the resolver's order
  std::string error;                // the resolver's text, for Failed
};

// The socket addresses of (host, port): an IP literal as it stands, else the
// system resolver (trailing dots removed) on the blocking pool, waited for
// until `limit`. No address at all is UnknownHost.
Resolved resolve_target(const std::string& host, std::uint16_t port, core::async::Deadline limit);

// The addresses alternating between the first one's family and the other,
// each family keeping its order.
std::vector<SockAddr> interleave_families(const std::vector<SockAddr>& addresses);

struct Connected {
  Socket socket;
  SockAddr peer;  // the address the socket connected to
};
struct ConnectFailed {
  enum class Kind { Refused, Unreachable, TimedOut };  // TimedOut: the deadline passed
  Kind kind;
};

// The race: connects to the first address at once, to the next one 250 ms
// after the latest attempt started or at once after an attempt failed, each
// attempt bounded by `attempt_timeout`, the whole race by `deadline`. The
// winner has TCP_NODELAY set. Refused when the last failure was a refused
// connection, Unreachable for any other.
std::variant<Connected, ConnectFailed> connect_first(const std::vector<SockAddr>& addresses,
                                                      core::async::Deadline deadline,
                                                      core::async::Clock::duration attempt_timeout,
                                                      core::async::Clock::duration stagger = std::chrono::milliseconds(250));

// The address of the connected peer, when it can be read.
std::optional<SockAddr> peer_address(const Socket& socket);

}  // namespace varu::online
