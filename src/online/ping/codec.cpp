/*
 * Builds and reads the bytes of both ping forms. The encoders return whole messages ready to send,
 * and the socket readers take a message's length first and then exactly that many bytes, all built
 * on one loop that tells a clean close from a cut-off message. The parsers work on bytes already
 * read and check each length before using it. Legacy text crosses between UTF-8 and UTF-16BE here,
 * and the legacy reply is parsed only after conversion, so its offsets count UTF-8 bytes.
 */
#include "online/ping/codec.h"

#include <charconv>
#include <vector>

#include "core/util/utf8.h"

namespace varu::online {

namespace {

// High byte first, the order of the 16-bit fields in both ping forms.
void append_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

// UTF-16 code units of a UTF-8 text (ill-formed bytes count as U+FFFD).
std::vector<std::uint16_t> utf16_units(std::string_view text) {
  std::vector<std::uint16_t> units;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = core::utf8_decode_at(text, pos);
    const char32_t cp = step.ok ? step.code_point : U'\uFFFD';
    // Moves on by at least one byte, so a decode step of length zero can't hold the loop in place.
    pos += step.length == 0 ? 1 : step.length;
    // Code points past 0xFFFF need a surrogate pair. U+1F600 leaves 0xF600 after the subtraction:
    // the top ten bits, 0x3D, give 0xD83D and the low ten, 0x200, give 0xDE00.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  return units;
}

template <class Int>
std::optional<Int> parse_signed(std::string_view s) {
  // from_chars takes a minus but no plus, so one plus is removed by hand. Without the second check
  // "+-5" would then be read as -5.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  if (s.empty() || s == "-") return std::nullopt;
  Int value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number must fill the whole text and fit the type: "3 " stops early and a twenty-digit
  // count is out of range, and both give nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty pieces, so fields hold their positions, and gives at least one piece even for empty
// text. The pieces are views into the caller's text, which must outlive them. The separator must
// not be empty, since it would match at 0 forever.
std::vector<std::string_view> split_all(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) {
      parts.push_back(text);
      return parts;
    }
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + sep.size());
  }
}

FrameError failed(std::string reason) { return FrameError{.kind = FrameError::Kind::Failed, .reason = std::move(reason)}; }

}  // namespace

std::optional<FrameError> read_exactly(Socket& socket, std::span<char> into, core::async::Deadline deadline,
                                       bool started) {
  std::size_t got = 0;
  // One read may bring only part of the bytes, so it repeats under the same deadline. An empty
  // span succeeds without touching the socket.
  while (got < into.size()) {
    const IoStep step = read_some(socket, into.subspan(got), deadline);
    if (step.timed_out) return FrameError{.kind = FrameError::Kind::Elapsed};
    if (step.error) return FrameError{.kind = FrameError::Kind::IoError, .error = step.error};
    if (step.bytes == 0) {
      // The stream ended. It counts as a clean close only when neither this call nor an earlier
      // one, as told by `started`, took a byte of the unit.
      if (!started && got == 0) return FrameError{.kind = FrameError::Kind::Closed};
      return failed("short read");
    }
    got += step.bytes;
  }
  return std::nullopt;
}

void append_varint(std::string& out, std::uint32_t value) {
  // Low seven bits first, with the high bit set while more follow: 767 gives FF 05. The body runs
  // once even for 0, which must still produce one byte. The value is unsigned so that the shift
  // brings in zeros and a negative number ends after five bytes.
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value);
}

std::string frame_packet(std::string_view payload) {
  std::string out;
  append_varint(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::string encode_handshake(std::int32_t protocol, std::string_view host, std::uint16_t port) {
  std::string packet(1, '\x00');
  append_varint(packet, static_cast<std::uint32_t>(protocol));
  // The length counts UTF-8 bytes, not characters.
  append_varint(packet, static_cast<std::uint32_t>(host.size()));
  packet.append(host);
  append_u16(packet, port);
  append_varint(packet, 1);
  return frame_packet(packet);
}

std::string encode_ping(std::int64_t payload) {
  // The frame length is fixed at 9: one byte of packet id and eight of payload. This message
  // therefore doesn't go through frame_packet.
  std::string out{"\x09\x01", 2};
  const auto v = static_cast<std::uint64_t>(payload);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
  return out;
}

bool is_pong(std::string_view packet, std::int64_t payload) {
  // Expects the packet without its length prefix, as read_frame returns it.
  if (packet.size() != 9 || packet[0] != '\x01') return false;
  std::uint64_t v = 0;
  for (std::size_t i = 1; i < 9; ++i) v = (v << 8) | static_cast<std::uint8_t>(packet[i]);
  return static_cast<std::int64_t>(v) == payload;
}

std::expected<std::string, FrameError> read_frame(Socket& socket, core::async::Deadline deadline,
                                                  std::size_t& budget) {
  std::uint32_t length = 0;
  for (int i = 0;; ++i) {
    char byte = 0;
    // The length is read a byte at a time because its size is known only from the high bits. From
    // the second byte on, an end of data is a short read and not a clean close.
    if (auto err = read_exactly(socket, std::span<char>(&byte, 1), deadline, i > 0)) return std::unexpected(*err);
    const auto b = static_cast<std::uint8_t>(byte);
    length |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) break;
    // A third byte that still asks for more is refused at once, without waiting for a fourth.
    if (i == 2) return std::unexpected(failed("frame length above 21 bits"));
  }
  if (length == 0) return std::unexpected(failed("empty frame"));
  // Checked before the body is allocated, so the length a server claims can't make this reserve
  // more than the budget has left. With 72 left, a frame of 100 fails here with its body unread.
  if (length > kMaxFrameLength || length > budget) return std::unexpected(failed("frame too large"));
  // Only the body is charged, not the length bytes, and the charge stands even if the read below
  // fails.
  budget -= length;
  std::string body(length, '\0');
  if (auto err = read_exactly(socket, std::span<char>(body.data(), body.size()), deadline, true))
    return std::unexpected(*err);
  return body;
}

std::expected<std::string, FrameError> read_legacy_kick(Socket& socket, core::async::Deadline deadline) {
  char head[3];
  // The first byte is read alone, so a reply of another kind is reported without waiting for two
  // more bytes.
  if (auto err = read_exactly(socket, std::span<char>(head, 1), deadline, false)) return std::unexpected(*err);
  if (static_cast<std::uint8_t>(head[0]) != 0xFF) return std::unexpected(failed("not a legacy kick packet"));
  if (auto err = read_exactly(socket, std::span<char>(head + 1, 2), deadline, true)) return std::unexpected(*err);
  const std::size_t units = (static_cast<std::size_t>(static_cast<std::uint8_t>(head[1])) << 8) |
                            static_cast<std::uint8_t>(head[2]);
  // The count is in units of two bytes. Its 16 bits cap the body at 131,070 bytes, and a count of
  // zero gives an empty body.
  std::string body(2 * units, '\0');
  if (auto err = read_exactly(socket, std::span<char>(body.data(), body.size()), deadline, true))
    return std::unexpected(*err);
  return body;
}

core::TextResult<std::string> parse_status_response(std::string_view packet) {
  if (packet.empty()) return std::unexpected("empty packet");
  if (packet[0] != '\x00') return std::unexpected("not a status response");
  std::size_t pos = 1;
  // Wider than 32 bits because the fifth group is shifted by 28 and can reach bit 34. The bits
  // above 31 are dropped below.
  std::uint64_t raw = 0;
  for (int i = 0;; ++i) {
    if (pos >= packet.size()) return std::unexpected("truncated string length");
    const auto b = static_cast<std::uint8_t>(packet[pos++]);
    raw |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) break;
    if (i == 4) return std::unexpected("VarInt longer than 5 bytes");
  }
  const auto length = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw & 0xFFFF'FFFFu));
  // Must come before the casts to size_t, where a negative length would turn into a huge one.
  if (length < 0) return std::unexpected("negative string length");
  if (static_cast<std::size_t>(length) > kMaxStatusJson) return std::unexpected("status JSON too large");
  // `pos` never passes the packet's size, so the subtraction can't wrap. Bytes left after the
  // string are ignored.
  if (packet.size() - pos < static_cast<std::size_t>(length)) return std::unexpected("truncated string");
  std::string_view text = packet.substr(pos, static_cast<std::size_t>(length));
  if (!core::utf8_valid(text)) return std::unexpected("status JSON is not UTF-8");
  return std::string(text);
}

std::string encode_legacy_request(std::string_view host, std::uint16_t port) {
  std::string out{"\xFE\x01\xFA", 3};
  static constexpr std::string_view kChannel = "MC|PingHost";
  append_u16(out, static_cast<std::uint16_t>(kChannel.size()));
  for (char c : kChannel) append_u16(out, static_cast<std::uint16_t>(static_cast<unsigned char>(c)));
  const std::vector<std::uint16_t> units = utf16_units(host);
  // Counts what follows: one byte for 0x7F, two for the host's length, two per unit and four for
  // the port. Host "a" gives 9.
  append_u16(out, static_cast<std::uint16_t>(7 + 2 * units.size()));
  out.push_back('\x7F');
  append_u16(out, static_cast<std::uint16_t>(units.size()));
  for (std::uint16_t u : units) append_u16(out, u);
  // The port is a four-byte field, and these are its upper two bytes.
  out.append(2, '\x00');
  append_u16(out, port);
  return out;
}

std::string utf16be_to_utf8(std::string_view bytes) {
  const std::size_t n = bytes.size() / 2;
  const auto unit = [&](std::size_t i) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[2 * i]) << 8) |
                                      static_cast<std::uint8_t>(bytes[2 * i + 1]));
  };
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t u = unit(i);
    // A high surrogate joins only with a low one right after it. Otherwise it alone is replaced,
    // and the next unit is read again on its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const std::uint16_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        core::utf8_append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    core::utf8_append(out, (u >= 0xD800 && u <= 0xDFFF) ? U'\uFFFD' : static_cast<char32_t>(u));
  }
  return out;
}

core::TextResult<LegacyReply> parse_legacy_reply(std::string_view code_unit_bytes) {
  const std::string text = utf16be_to_utf8(code_unit_bytes);
  static constexpr std::string_view kSection = "\xC2\xA7";
  // The NUL is added by count because a C string literal would end at it. Requiring it keeps an
  // old-style message that merely starts with "§1" out of this branch.
  static const std::string k16Prefix = std::string(kSection) + "1" + std::string(1, '\0');
  LegacyReply reply;
  if (text.starts_with(k16Prefix)) {
    const auto fields = split_all(std::string_view(text).substr(k16Prefix.size()), std::string_view("\0", 1));
    if (fields.size() != 5) return std::unexpected("legacy reply has the wrong number of fields");
    // A protocol that isn't a number is left unset, while a bad player count below fails the whole
    // reply.
    reply.protocol = parse_signed<std::int32_t>(fields[0]);
    if (!fields[1].empty()) reply.version_name = std::string(fields[1]);
    reply.motd = std::string(fields[2]);
    auto online = parse_signed<std::int64_t>(fields[3]);
    auto max = parse_signed<std::int64_t>(fields[4]);
    if (!online || !max) return std::unexpected("bad player count");
    reply.online = *online;
    reply.max = *max;
    return reply;
  }
  // Searches from the end because the message may hold "§" codes itself: "A §cB§5§20" splits into
  // "A §cB", 5 and 20.
  const std::size_t last = text.rfind(kSection);
  if (last == std::string::npos) return std::unexpected("unknown legacy reply");
  // At 0, `last - 1` would wrap round and the search would find the same "§" again.
  const std::size_t before = last == 0 ? std::string::npos : text.rfind(kSection, last - 1);
  if (before == std::string::npos) return std::unexpected("unknown legacy reply");
  // Skips two bytes, the length of "§" in UTF-8.
  auto online = parse_signed<std::int64_t>(std::string_view(text).substr(before + 2, last - before - 2));
  auto max = parse_signed<std::int64_t>(std::string_view(text).substr(last + 2));
  if (!online || !max) return std::unexpected("bad player count");
  reply.motd = text.substr(0, before);
  reply.online = *online;
  reply.max = *max;
  return reply;
}

}  // namespace varu::online
