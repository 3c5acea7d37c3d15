/*
 * Cuts a stream of pushed bytes into frames, with all progress kept in the `FrameReader`. Each
 * take goes on with the part that `in_frame` holds, or first matches the marker, looks for the
 * blank line and parses the headers before it. When bytes are lacking it answers with no frame and
 * leaves the state ready for a later call. Callers push a piece, then take until they get no frame
 * or an error.
 */
#include "dev/clients/frame_reader.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/ascii_digits.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

constexpr std::string_view kHeadersEnd = "\r\n\r\n";

core::CoreError bad(std::string reason) { return core::CoreError::invalid_data("Steward's live view", std::move(reason)); }

// The frame of `reader.in_frame` once all its bytes are in the buffer.
std::optional<LiveFrame> complete_frame(FrameReader& reader) {
  const FrameInProgress part = *reader.in_frame;
  if (reader.buffer.size() < part.length) return std::nullopt;
  // The tail is copied out before the resize drops it; the frame then takes the buffer's storage.
  // With length 3, "abc\r\n--b--" gives the frame "abc" and leaves "\r\n--b--".
  std::string rest = reader.buffer.substr(part.length);
  reader.buffer.resize(part.length);
  LiveFrame frame{std::move(reader.buffer), part.time};
  reader.buffer = std::move(rest);
  reader.in_frame.reset();
  return frame;
}

// Reads a header block (between the marker and its blank line) into the
// part it announces.
core::Result<FrameInProgress> read_headers(std::string_view block) {
  if (!core::utf8_valid(block)) return core::fail(bad("a frame's headers aren't text"));
  std::optional<std::size_t> length;
  std::uint64_t time = 0;
  bool first = true;
  // The block has no final CR LF, so the last line ends at `npos`. An empty block still makes one
  // round, as the marker's empty rest, and then fails for want of a length.
  for (std::size_t at = 0;;) {
    const std::size_t end = block.find("\r\n", at);
    const std::string_view line = block.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (first) {
      // The rest of the marker's line.
      if (!base::trim_ascii_space(line).empty()) return core::fail(bad("the boundary line has more after it"));
      first = false;
    } else {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return core::fail(bad(fmt::format("bad header line {}", line)));
      const std::string_view name = base::trim_ascii_space(line.substr(0, colon));
      const std::string_view value = base::trim_ascii_space(line.substr(colon + 1));
      if (base::equal_ignoring_ascii_case(name, "content-length")) {
        if (!base::is_ascii_digits(value)) return core::fail(bad(fmt::format("bad Content-Length {}", value)));
        std::uint64_t n = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The value is all digits here, so a failure means overflow. Such a number has a digit
        // other than 0, so the search below finds a valid position.
        if (ec != std::errc() || ptr != value.data() + value.size()) {
          // More digits than 64 bits hold: the number as written, without
          // leading zeros.
          return core::fail(bad(fmt::format("a frame of {} bytes", value.substr(value.find_first_not_of('0')))));
        }
        if (n > kMaxLiveFrameBytes) return core::fail(bad(fmt::format("a frame of {} bytes", n)));
        length = static_cast<std::size_t>(n);
      } else if (base::equal_ignoring_ascii_case(name, "x-frame-time")) {
        time = frame_time_value(value);
      }
    }
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  if (!length) return core::fail(bad("a frame without Content-Length"));
  return FrameInProgress{*length, time};
}

}  // namespace

std::uint64_t frame_time_value(std::string_view value) {
  // `from_chars` takes no plus sign, so one is stripped here: "+5" gives 5, while "++5" still has
  // a sign and gives 0.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (!base::is_ascii_digits(value)) return 0;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return 0;
  return n;
}

FrameReader new_frame_reader(std::string_view boundary) {
  FrameReader r;
  r.marker = "--";
  r.marker += boundary;
  return r;
}

void push_frame_bytes(FrameReader& reader, std::string_view bytes) {
  if (!reader.ended) reader.buffer.append(bytes);
}

core::Result<std::optional<LiveFrame>> take_frame(FrameReader& reader) {
  if (reader.ended) return std::optional<LiveFrame>();
  if (!reader.in_frame) {
    std::string& buf = reader.buffer;
    const std::string_view marker = reader.marker;
    // A buffer of line breaks alone gives `npos`, which the clamp turns into its whole size.
    buf.erase(0, std::min(buf.find_first_not_of("\r\n"), buf.size()));
    // Two bytes past the marker are needed to tell the closing "--" from a header line. Until then
    // what has come must agree with the marker: for "--b", "-" waits and "-x" fails at once.
    if (buf.size() < marker.size() + 2) {
      if (!marker.starts_with(std::string_view(buf).substr(0, std::min(buf.size(), marker.size()))))
        return core::fail(bad("the stream doesn't start a frame with its boundary"));
      return std::optional<LiveFrame>();
    }
    if (!buf.starts_with(marker)) return core::fail(bad("the stream doesn't start a frame with its boundary"));
    if (std::string_view(buf).substr(marker.size(), 2) == "--") {
      reader.ended = true;
      buf.clear();
      buf.shrink_to_fit();
      return std::optional<LiveFrame>();
    }
    // The blank line must come within the header limit, whatever the
    // chunks the bytes came in.
    const std::string_view window = std::string_view(buf).substr(0, marker.size() + kMaxLiveHeaderBytes);
    const std::size_t blank = window.find(kHeadersEnd, marker.size());
    if (blank == std::string_view::npos) {
      // Exactly 8,192 bytes after the marker still wait; one more without the blank line in the
      // window fails.
      if (buf.size() > marker.size() + kMaxLiveHeaderBytes) return core::fail(bad("a frame's headers never end"));
      return std::optional<LiveFrame>();
    }
    // The block is a view into the buffer, so it must be parsed before the erase below moves the
    // bytes.
    reader.in_frame = VARU_TRY(read_headers(window.substr(marker.size(), blank - marker.size())));
    buf.erase(0, blank + kHeadersEnd.size());
  }
  return complete_frame(reader);
}

}  // namespace varu::dev
