// The relay client's configuration, what a Ready gave it, its published
// state, the one record of its time limits, the reading of a relay address,
// the stop signal and the checks `relay_start` makes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/async/watch.h"
#include "relay/socket_address.h"

namespace varu::relay {

using namespace std::chrono_literals;

inline constexpr std::uint16_t kDefaultRelayPort = 4433;

// Every time limit of the client. The defaults are the client's; tests
// shorten them through the configuration, and nothing else changes.
struct RelayTimings {
  std::chrono::milliseconds backoff_first = 1s;   // first wait after a lost session
  std::chrono::milliseconds backoff_max = 30s;    // the waits double up to this
  std::chrono::milliseconds connect = 15s;        // the QUIC handshake
  std::chrono::milliseconds hello = 10s;          // control stream, Hello and the answer
  std::chrono::milliseconds stop = 3s;            // Stop, finish, the relay's close
  std::chrono::milliseconds idle_wait = 1s;       // our close going out
  std::chrono::milliseconds keep_alive = 10s;     // a ping on a connection this quiet
  std::chrono::milliseconds open = 10s;           // a guest stream's Open frame
  std::chrono::milliseconds target_connect = 5s;  // the TCP connect to a target
  std::chrono::milliseconds sweep = 10s;          // between sweeps of the UDP flows
  std::chrono::milliseconds flow_idle = 60s;      // a flow this quiet is removed
};

// The most guest streams a share serves at once, each with its socket to a
// target: well below the usual 1024 descriptors a process may hold, so that
// guests can't starve the launcher of its own. Past it a new stream is
// refused (reset with code 1) and the log says why.
inline constexpr std::size_t kMaxGuests = 256;

struct RelayConfig {
  std::string relay;  // "host:port", or a host alone (port 4433)
  std::string token;  // a secret: sent only inside Hello, never logged
  std::optional<std::string> fingerprint;
  std::optional<std::string> resume;
  SocketAddress minecraft;
  std::map<std::string, SocketAddress> udp;
  std::map<std::string, SocketAddress> http;
  RelayTimings timings;
  // The most guest streams served at once (tests lower it).
  std::size_t max_guests = kMaxGuests;
};

struct RelayShareInfo {
  std::string code;
  std::string host;
  std::string domain;
  std::uint16_t minecraft_port = 0;
  std::map<std::string, std::uint16_t> udp;
  std::string http_base;
  bool operator==(const RelayShareInfo&) const = default;
};

struct RelayState {
  enum class Kind { Connecting, Ready, Reconnecting, Failed, Off };
  Kind kind = Kind::Connecting;
  // Ready: the share; Reconnecting: the last Ready's, when there was one.
  std::optional<RelayShareInfo> info;
  // Reconnecting: the error; Failed: the text.
  std::string error;

  static RelayState ready(RelayShareInfo i) { return {Kind::Ready, std::move(i), {}}; }
  static RelayState reconnecting(std::string e, std::optional<RelayShareInfo> last) {
    return {Kind::Reconnecting, std::move(last), std::move(e)};
  }
  static RelayState failed(std::string text) { return {Kind::Failed, std::nullopt, std::move(text)}; }
  static RelayState off() { return {Kind::Off, std::nullopt, {}}; }

  // "connecting", "ready", "reconnecting", "failed", "off".
  std::string_view word() const;
  bool operator==(const RelayState&) const = default;
};

using StateSender = core::async::WatchSender<RelayState>;
using StateReceiver = core::async::WatchReceiver<RelayState>;
// The stop signal: stop is true, or the sender gone.
using StopSender = core::async::WatchSender<bool>;
using StopReceiver = core::async::WatchReceiver<bool>;

// Host (IPv6 without brackets) and port, or none when refused.
std::optional<std::pair<std::string, std::uint16_t>> parse_relay_address(std::string_view text);

// True once the stop signal reads true or its sender is gone; false when
// `until` ended the wait first.
bool wait_for_stop(StopReceiver& stop, const core::async::Until& until);
// The signal's state now, without waiting.
bool stop_requested(StopReceiver& stop);

// The checks of a start in their order; the first failure's message.
std::optional<std::string> check_relay_config(const RelayConfig& config);

}  // namespace varu::relay
