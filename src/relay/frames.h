// Frames of the relay protocol: a 4-byte big-endian body length (at most
// 65,536) and the body, one JSON message.
//
// `FrameReader` takes a stream's bytes as they arrive and stops at the end
// of one frame, so that the bytes after it (a guest stream's raw data) stay
// with the caller. It allocates exactly the announced length, and refuses a
// longer announcement before taking any of the body.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>

#include "relay/messages.h"

namespace varu::relay {

inline constexpr std::size_t kMaxFrameBody = 65536;

// What went wrong on a frame, as the stream's I/O error would be.
struct FrameError {
  enum class Kind { UnexpectedEof, InvalidData, InvalidInput };
  Kind kind = Kind::InvalidData;
  std::string text;
  bool operator==(const FrameError&) const = default;
};

// The stream ended cleanly before the first byte of a frame.
struct EndOfFrames {
  bool operator==(const EndOfFrames&) const = default;
};

// Nothing yet: the frame needs more bytes.
struct NeedMore {
  bool operator==(const NeedMore&) const = default;
};

using FrameRead = std::variant<NeedMore, Message, EndOfFrames, FrameError>;

class FrameReader {
 public:
  // Takes bytes up to the end of one frame; `used` is how many it took.
  // After a message or an error it takes nothing more until `reset`.
  FrameRead push(std::span<const std::uint8_t> bytes, std::size_t& used);
  // The stream has ended: the end of frames between frames, else "early eof".
  FrameRead finish();
  // Ready for the next frame.
  void reset();

 private:
  std::array<std::uint8_t, 4> length_{};
  std::size_t have_length_ = 0;
  std::string body_;
  std::size_t need_ = 0;
  bool done_ = false;
};

// The whole frame of a message as one buffer; "frame too large" (invalid
// input) when the body is over 65,536 bytes.
std::expected<std::string, FrameError> encode_relay_frame(const Message& message);

}  // namespace varu::relay
