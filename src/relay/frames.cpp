/*
 * Turns a byte stream into relay messages and a message back into bytes. `push` gathers the
 * length, then the body, and decodes once the body is whole; any outcome but NeedMore sets
 * `done_`, after which `push` and `finish` give NeedMore until `reset`. The caller must advance by
 * `used`, since the rest of its bytes belong to whatever follows the frame.
 */
#include "relay/frames.h"

#include <algorithm>
#include <cstring>

namespace varu::relay {

FrameRead FrameReader::push(std::span<const std::uint8_t> bytes, std::size_t& used) {
  used = 0;
  if (done_) return NeedMore{};
  while (have_length_ < 4 && used < bytes.size()) length_[have_length_++] = bytes[used++];
  if (have_length_ < 4) return NeedMore{};
  // True only until the length has been read: bytes 00 00 01 02 give `need_` = 258. A length of 0
  // falls through, and the empty body is decoded in this same push.
  if (need_ == 0 && body_.empty()) {
    const std::uint32_t n = (std::uint32_t{length_[0]} << 24) | (std::uint32_t{length_[1]} << 16) |
                            (std::uint32_t{length_[2]} << 8) | std::uint32_t{length_[3]};
    if (n > kMaxFrameBody) {
      done_ = true;
      return FrameError{FrameError::Kind::InvalidData, "frame too large"};
    }
    need_ = n;
    body_.reserve(n);
  }
  const std::size_t take = std::min(need_ - body_.size(), bytes.size() - used);
  body_.append(reinterpret_cast<const char*>(bytes.data() + used), take);
  used += take;
  if (body_.size() < need_) return NeedMore{};
  done_ = true;
  auto message = decode_relay_message(body_);
  if (!message) {
    const auto kind = message.error().category == core::json::ReadError::Category::Eof
                          ? FrameError::Kind::UnexpectedEof
                          : FrameError::Kind::InvalidData;
    return FrameError{kind, message.error().text()};
  }
  return std::move(*message);
}

FrameRead FrameReader::finish() {
  if (done_) return NeedMore{};
  done_ = true;
  if (have_length_ == 0) return EndOfFrames{};
  return FrameError{FrameError::Kind::UnexpectedEof, "early eof"};
}

void FrameReader::reset() {
  have_length_ = 0;
  body_.clear();
  need_ = 0;
  done_ = false;
}

std::expected<std::string, FrameError> encode_relay_frame(const Message& message) {
  const std::string body = encode_relay_message(message);
  if (body.size() > kMaxFrameBody) return std::unexpected(FrameError{FrameError::Kind::InvalidInput, "frame too large"});
  std::string frame(4 + body.size(), '\0');
  const auto n = static_cast<std::uint32_t>(body.size());
  // Each cast keeps the low 8 bits, so the most significant byte goes first.
  frame[0] = static_cast<char>(n >> 24);
  frame[1] = static_cast<char>(n >> 16);
  frame[2] = static_cast<char>(n >> 8);
  frame[3] = static_cast<char>(n);
  std::memcpy(frame.data() + 4, body.data(), body.size());
  return frame;
}

}  // namespace varu::relay
