// The bench's Source RCON client: one logged-in connection per server, kept
// in the server's slot between commands, one command at a time with its
// whole reply (a reply over several packets ends at the answer to an empty
// marker packet sent after its first packet). Every wait is bounded: 5 s to
// connect, 5 s for each write and for each wait for more reply bytes, and
// the login and each exchange as a whole by their own deadlines (a server
// that trickles bytes or answers other requests can't hold the slot); at
// most 64 packets of other requests are passed over, and a reply holds at
// most 4 MiB. A failed exchange closes its connection and is tried once
// more on a new one. The calls block their thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "core/error.h"
#include "dev/records/server_config.h"

namespace varu::dev {

inline constexpr std::int32_t kRconLogin = 3;
inline constexpr std::int32_t kRconCommand = 2;  // also the login's answer
inline constexpr std::int32_t kRconReply = 0;    // also the end marker the client sends
inline constexpr std::size_t kMaxRconReply = 4u << 20;
inline constexpr std::size_t kMaxRconForeignPackets = 64;

// The overall deadlines of a login and of one command's exchange.
struct RconDeadlines {
  std::chrono::milliseconds login{10'000};
  std::chrono::milliseconds exchange{30'000};
};

struct RconPacket {
  std::int32_t id = 0;
  std::int32_t type = 0;
  std::string body;
  bool operator==(const RconPacket&) const = default;
};

// length (body + 10), id, type, body and two NUL bytes, little-endian.
std::string encode_rcon_packet(std::int32_t id, std::int32_t type, std::string_view body);

// One packet from the front of the received bytes: more bytes needed
// (monostate), the packet with the bytes it used, or `InvalidData` ("RCON
// reply", "packet length {}") for a length outside 10 to 65536.
struct DecodedRconPacket {
  RconPacket packet;
  std::size_t used = 0;
};
core::Result<std::variant<std::monostate, DecodedRconPacket>> decode_rcon_packet(std::string_view bytes);

// "{host}:{port}" of a server's RCON port: 127.0.0.1 for local servers, the
// `rconHost` or the address's host for an external one; none without an
// RCON port or password.
std::optional<std::string> rcon_target(const ServerConfig& config);

class RconConnection {
 public:
  // Connects (5 s) and logs in: `rcon_unreachable`, `rcon_bad_password`,
  // `rcon_failed`.
  static core::Result<RconConnection> open(const std::string& address, const std::string& password,
                                           RconDeadlines deadlines = {});

  // Writes one packet (5 s) and gives the id it used.
  core::Result<std::int32_t> send(std::int32_t type, std::string_view body);
  // The next packet, waiting at most 5 s for each piece of it and never
  // past `deadline`.
  core::Result<RconPacket> read(std::chrono::steady_clock::time_point deadline);
  // One command and its whole reply, within the exchange deadline.
  core::Result<std::string> exchange(std::string_view command, RconDeadlines deadlines = {});

  // The id the next packet takes (1 to 2147483647, then 1 again).
  std::int32_t next_id() const { return next_id_; }
  void set_next_id(std::int32_t id) { next_id_ = id; }

 private:
  explicit RconConnection(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
  std::string buffer_;
  std::int32_t next_id_ = 1;
};

class RconSlot;

// Sends `command` unchanged to the server's RCON port through its slot, with
// one retry on a new connection when the exchange fails. `rcon_disabled`
// without a port or password.
core::Result<std::string> rcon_command(RconSlot& slot, const ServerConfig& config, std::string_view command,
                                       RconDeadlines deadlines = {});

// A server's connection slot: empty, or one logged-in connection. Commands
// to one server hold the slot for their whole exchange.
class RconSlot {
 public:
  // Drops the connection; the next command opens a new one.
  void reset() {
    base::MutexLock hold(lock_);
    connection_.reset();
  }
  // A logged-in connection is kept (waits while a command holds the slot).
  bool connected() const {
    base::MutexLock hold(lock_);
    return connection_.has_value();
  }

 private:
  friend core::Result<std::string> rcon_command(RconSlot& slot, const ServerConfig& config, std::string_view command,
                                                RconDeadlines deadlines);

  mutable base::Mutex lock_;
  std::optional<RconConnection> connection_ VARU_GUARDED_BY(lock_);
};

}  // namespace varu::dev
