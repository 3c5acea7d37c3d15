// Fuzz target: the relay's control frames as a stream brings them, in
// pieces whose sizes the first byte picks. The properties: the reader never
// takes a byte past the end of a frame, a body over the limit is refused,
// and every message read writes back to a frame that reads as the same
// message.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "relay/frames.h"
#include "relay/messages.h"

namespace {

namespace relay = varu::relay;

// The message of one whole frame, read in one push.
relay::FrameRead read_whole(const std::string& frame) {
  relay::FrameReader reader;
  std::size_t used = 0;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
  relay::FrameRead read = reader.push(bytes, used);
  if (used != frame.size()) __builtin_trap();
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  relay::FrameReader reader;
  std::size_t taken_in_frame = 0;
  while (!rest.empty()) {
    const std::span<const std::uint8_t> chunk = rest.first(std::min(piece, rest.size()));
    std::size_t used = 0;
    const relay::FrameRead read = reader.push(chunk, used);
    if (used > chunk.size()) __builtin_trap();
    taken_in_frame += used;
    if (taken_in_frame > 4 + relay::kMaxFrameBody) __builtin_trap();
    rest = rest.subspan(used);
    if (const auto* message = std::get_if<relay::Message>(&read)) {
      const auto frame = relay::encode_relay_frame(*message);
      if (!frame) __builtin_trap();
      const relay::FrameRead again = read_whole(*frame);
      const auto* same = std::get_if<relay::Message>(&again);
      if (!same || !(*same == *message)) __builtin_trap();
      const auto decoded = relay::decode_relay_message(relay::encode_relay_message(*message));
      if (!decoded || !(*decoded == *message)) __builtin_trap();
    }
    if (!std::holds_alternative<relay::NeedMore>(read)) {
      reader.reset();
      taken_in_frame = 0;
    } else if (used == 0) {
      break;
    }
  }
  (void)reader.finish();
  return 0;
}
