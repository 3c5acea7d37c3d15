// The bytes of the Minecraft server list ping.
//
// Modern form: frames (a VarInt length, then the packet) carrying the
// handshake and status request, the status response (a JSON string), and a
// ping whose 8-byte payload the pong echoes. Legacy form: the unframed
// FE 01 FA plugin-message request and the 0xFF kick string reply.
//
// Everything here is a pure function over bytes except `read_frame`, which
// reads one frame from a connection under a deadline and a byte budget
// shared by the frames of one exchange. Failures are short fixed texts
// ("frame too large", "short read", ...) that the exchange turns into a
// failure kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/async/wait.h"
#include "core/error.h"
#include "online/ping/socket.h"

namespace varu::online {

// The status response and the pong together.
inline constexpr std::size_t kPingReadBudget = 131'072;
// 32,767 UTF-16 units at up to three UTF-8 bytes each.
inline constexpr std::size_t kMaxStatusJson = 98'301;
// Three VarInt bytes.
inline constexpr std::size_t kMaxFrameLength = 2'097'151;
// The status request frame: length 1, packet id 0.
inline constexpr std::string_view kStatusRequestFrame{"\x01\x00", 2};

// Appends the VarInt form of a 32-bit pattern (five bytes for a negative).
void append_varint(std::string& out, std::uint32_t value);
// The payload behind its length as a VarInt.
std::string frame_packet(std::string_view payload);
// The framed handshake asking for the status state.
std::string encode_handshake(std::int32_t protocol, std::string_view host, std::uint16_t port);
// The framed ping: 09 01 and the payload big-endian.
std::string encode_ping(std::int64_t payload);
// True when the packet is exactly the pong of `payload`.
bool is_pong(std::string_view packet, std::int64_t payload);

struct FrameError {
  enum class Kind {
    Closed,   // the peer closed before the first byte of the frame
    Failed,   // a fixed reason text
    IoError,  // errno in `error`
    Elapsed,  // the deadline passed first
  };
  Kind kind = Kind::Failed;
  std::string reason;
  int error = 0;
};

// Reads one frame and gives its packet bytes. The frame's length comes off
// `budget` before its body is read.
std::expected<std::string, FrameError> read_frame(Socket& socket, core::async::Deadline deadline,
                                                  std::size_t& budget);

// Reads exactly `into.size()` bytes. The end of the data is Closed when no
// byte of the unit was read yet (`started` false, nothing read now), else
// "short read".
std::optional<FrameError> read_exactly(Socket& socket, std::span<char> into, core::async::Deadline deadline,
                                       bool started);

// Reads a legacy kick: 0xFF (else "not a legacy kick packet"), a 16-bit
// count of UTF-16 units, then the units' bytes, which it gives.
std::expected<std::string, FrameError> read_legacy_kick(Socket& socket, core::async::Deadline deadline);

// The status JSON text of a status response packet.
core::TextResult<std::string> parse_status_response(std::string_view packet);

// The legacy request for `host` and `port`.
std::string encode_legacy_request(std::string_view host, std::uint16_t port);

struct LegacyReply {
  std::string motd;  // formatting codes kept
  std::optional<std::string> version_name;
  std::optional<std::int32_t> protocol;
  std::int64_t online = 0;
  std::int64_t max = 0;
  bool operator==(const LegacyReply&) const = default;
};

// Reads the UTF-16BE code units of a legacy kick (its 1.6 form with NUL
// separated fields, or the pre-1.4 "motd§online§max").
core::TextResult<LegacyReply> parse_legacy_reply(std::string_view code_unit_bytes);

// The text of UTF-16BE bytes: an unpaired surrogate becomes U+FFFD and a
// trailing odd byte is ignored.
std::string utf16be_to_utf8(std::string_view bytes);

}  // namespace varu::online
