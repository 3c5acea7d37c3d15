// One relay session: one connection to the relay from the name lookup to
// its end. It connects (within the connect limit), greets the relay with
// Hello on a control stream of its own and reads the one answer (within the
// hello limit), and on Ready publishes the share and carries the guests'
// notices, streams and datagrams until the connection ends or the stop
// comes, when it sends Stop, finishes the control stream and gives the
// relay the stop limit to close. The session's poll loop, on the blocking
// pool, serves the QUIC socket, the stop bell and every guest socket.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "relay/config.h"
#include "relay/guest_streams.h"
#include "relay/quic_connection.h"
#include "relay/stop_bell.h"

namespace varu::relay {

struct SessionEnd {
  enum class Kind { Stopped, Refused, Lost };
  Kind kind = Kind::Lost;
  std::string text;
  bool was_ready = false;

  static SessionEnd stopped() { return {Kind::Stopped, {}, false}; }
  static SessionEnd refused(std::string t) { return {Kind::Refused, std::move(t), false}; }
  static SessionEnd lost(std::string t, bool was_ready = false) { return {Kind::Lost, std::move(t), was_ready}; }
  bool operator==(const SessionEnd&) const = default;
};

// What a session is given by its connection task.
struct SessionInputs {
  std::shared_ptr<TlsClientConfig> tls;
  QuicSettings quic;
  const RelayConfig* config = nullptr;
  std::optional<std::string>* resume = nullptr;
  std::optional<RelayShareInfo>* last = nullptr;
  StateSender* state = nullptr;
  GuestTable* guests = nullptr;
  StopBell* stop = nullptr;
  const RelayTargets* targets = nullptr;
};

// The end of a live connection: code 2 from the relay is a take-over.
SessionEnd close_to_session_end(const QuicConnection& conn);

// Runs on a thread that may block (the blocking pool).
SessionEnd relay_session(const SessionInputs& in);

}  // namespace varu::relay
