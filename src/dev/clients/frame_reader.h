// The reader of a live view's body: a multipart stream whose parts are image
// frames. Bytes are pushed as they arrive; each whole frame is taken out in
// order. A part is the marker ("--" and the boundary) with nothing but white
// space after it on its line, then header lines ("name: value", names in
// any case) up to an empty line, every line ending in CR LF, then exactly
// `Content-Length` bytes (required, at most 32 MiB). The header block must
// end within 8,192 bytes after the marker. Line breaks between a frame and
// the next marker are passed over; the marker followed by "--" ends the
// stream, and bytes after it are never read. A part's `x-frame-time` header
// gives the frame's time: an optional "+" and decimal digits within 64
// bits, else (or when absent) 0.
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
// The most header bytes after a part's marker before its blank line.
inline constexpr std::size_t kMaxLiveHeaderBytes = 8192;

// A part whose headers were read and whose body is awaited.
struct FrameInProgress {
  std::size_t length = 0;
  std::uint64_t time = 0;
};

struct FrameReader {
  std::string marker;  // "--" and the boundary
  std::string buffer;  // bytes received and not yet taken
  std::optional<FrameInProgress> in_frame;
  bool ended = false;  // the closing marker was read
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
// live view": "the stream doesn't start a frame with its boundary", "a
// frame's headers never end", "a frame's headers aren't text", "the
// boundary line has more after it", "bad header line {line}", "bad
// Content-Length {value}", "a frame of {n} bytes", "a frame without
// Content-Length"; after one the reader is of no further use. A frame takes
// over the buffer's storage: its body is not copied.
core::Result<std::optional<LiveFrame>> take_frame(FrameReader& reader);

}  // namespace varu::dev
