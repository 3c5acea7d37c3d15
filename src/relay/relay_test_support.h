// Shared helpers of the relay client's tests: a configuration for the
// stand-in relay with short time limits, and waits on the published state.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "relay/config.h"
#include "relay/stand_in_test_support.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/timeouts.h"

namespace varu::relay::testing {

// Limits short enough for tests; each still far above a loopback exchange.
inline RelayTimings short_timings() {
  RelayTimings t;
  t.backoff_first = std::chrono::milliseconds(20);
  t.backoff_max = std::chrono::milliseconds(200);
  return t;
}

inline RelayConfig pinned_config(const StandInRelay& relay) {
  RelayConfig c;
  c.relay = relay.address();
  c.token = "secret-token";
  c.fingerprint = relay.text("fingerprint");
  c.minecraft = *parse_socket_address("127.0.0.1:1");
  c.timings = short_timings();
  return c;
}

// A UDP port on 127.0.0.1 that no socket holds (free a moment ago: a held
// UDP socket would take the datagrams that are to find nobody).
inline std::uint16_t closed_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}
// A TCP port on 127.0.0.1 that refuses connections (held so for the test program).
inline std::uint16_t closed_tcp_port() { return varu::testing::refused_loopback_port(); }

// Waits until the state is of `kind`; gives it.
inline std::optional<RelayState> await_state(StateReceiver& rx, RelayState::Kind kind,
                                             std::chrono::milliseconds bound = varu::testing::timeouts::process()) {
  auto r = rx.wait_for([&](const RelayState& s) { return s.kind == kind; },
                       core::async::Until::timeout(bound));
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace varu::relay::testing
