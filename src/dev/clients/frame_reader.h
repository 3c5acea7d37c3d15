// The reader of a live view's body: a multipart stream whose parts are image
// frames. Bytes are pushed as they arrive; each whole frame is taken out in
// order. A part is the delimiter ("--" and the boundary) on its own line,
// header lines up to an empty line (UTF-8, "name: value", names in any
// case), then the frame: `content-length` bytes when that header is given
// (at most 32 MiB), else everything up to the next delimiter line. The
// delimiter followed by "--" ends the stream. A part's `x-frame-time`
// header gives the frame's time: an optional "+" and decimal digits within
// 64 bits, else (or when absent) 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::dev {

// The largest frame a reader takes.
inline constexpr std::uint64_t kMaxLiveFrameBytes = 32 * 1024 * 1024;

struct FrameReader {
  std::string delimiter;  // "--" and the boundary
  std::string buffer;     // bytes received and not yet taken
  std::size_t pos = 0;    // where the next part starts in `buffer`
  bool ended = false;     // the closing delimiter was read
};

// One frame of the stream: its bytes and the time its part gave.
struct LiveFrame {
  std::string bytes;
  std::uint64_t time = 0;
};

// The value of an `x-frame-time` header (see above).
std::uint64_t frame_time_value(std::string_view value);

// A reader at the start of a body with this boundary.
FrameReader new_frame_reader(std::string_view boundary);

// Adds the next piece of the body.
void push_frame_bytes(FrameReader& reader, std::string_view bytes);

// The next whole frame; none while its bytes haven't all come, or once the
// stream has ended (`reader.ended`). Errors are `InvalidData` "Steward's
// live view": "a frame's headers aren't text", "bad header line {}", "a
// frame of {} bytes", "no part delimiter"; after one the reader is of no
// further use.
core::Result<std::optional<LiveFrame>> take_frame(FrameReader& reader);

}  // namespace varu::dev
