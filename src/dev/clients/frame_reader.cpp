#include "dev/clients/frame_reader.h"

#include <charconv>

#include <fmt/format.h>

#include "base/ascii.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

// Header blocks longer than this are refused: a frame's headers are a few
// short lines.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

core::CoreError bad(std::string reason) { return core::CoreError::invalid_data("Steward's live view", std::move(reason)); }

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::uint64_t frame_time_value(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value.front() == '+' || value.front() == '-') return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return 0;
  return n;
}

FrameReader new_frame_reader(std::string_view boundary) {
  FrameReader r;
  r.delimiter = "--";
  r.delimiter += boundary;
  return r;
}

void push_frame_bytes(FrameReader& reader, std::string_view bytes) {
  // Drop what was taken once it is the larger part of the buffer.
  if (reader.pos > 0 && reader.pos >= reader.buffer.size() / 2) {
    reader.buffer.erase(0, reader.pos);
    reader.pos = 0;
  }
  reader.buffer.append(bytes);
}

core::Result<std::optional<LiveFrame>> take_frame(FrameReader& reader) {
  if (reader.ended) return std::optional<LiveFrame>();
  const std::string_view buf(reader.buffer);
  std::size_t at = reader.pos;
  while (at < buf.size() && (buf[at] == '\r' || buf[at] == '\n')) ++at;
  reader.pos = at;  // line ends before a delimiter are passed over for good
  const std::string_view& delim = reader.delimiter;
  const std::string_view rest = buf.substr(at);
  if (rest.size() < delim.size() + 2) {
    if (!delim.starts_with(rest.substr(0, std::min(rest.size(), delim.size())))) return core::fail(bad("no part delimiter"));
    return std::optional<LiveFrame>();
  }
  if (!rest.starts_with(delim)) return core::fail(bad("no part delimiter"));
  if (rest.substr(delim.size(), 2) == "--") {
    reader.ended = true;
    reader.pos = buf.size();
    return std::optional<LiveFrame>();
  }
  // The rest of the delimiter line (transport padding) is passed over.
  const std::size_t line_end = rest.find('\n', delim.size());
  if (line_end == std::string_view::npos) {
    if (rest.size() > kMaxHeaderBytes) return core::fail(bad("no part delimiter"));
    return std::optional<LiveFrame>();
  }
  const std::size_t headers_from = line_end + 1;
  // The header block ends at the first empty line.
  std::size_t cursor = headers_from;
  std::optional<std::uint64_t> length;
  std::uint64_t time = 0;
  for (;;) {
    const std::size_t nl = rest.find('\n', cursor);
    if (nl == std::string_view::npos) {
      if (rest.size() - headers_from > kMaxHeaderBytes) return core::fail(bad("a frame's headers are too long"));
      return std::optional<LiveFrame>();
    }
    const std::string_view line = without_cr(rest.substr(cursor, nl - cursor));
    cursor = nl + 1;
    if (line.empty()) break;
    if (!core::utf8_valid(line)) return core::fail(bad("a frame's headers aren't text"));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return core::fail(bad(fmt::format("bad header line {}", line)));
    const std::string_view name = base::trim_ascii_space(line.substr(0, colon));
    if (base::equal_ignoring_ascii_case(name, "x-frame-time")) {
      time = frame_time_value(base::trim_ascii_space(line.substr(colon + 1)));
      continue;
    }
    if (!base::equal_ignoring_ascii_case(name, "content-length")) continue;
    const std::string_view value = base::trim_ascii_space(line.substr(colon + 1));
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size())
      return core::fail(bad(fmt::format("bad header line {}", line)));
    if (n > kMaxLiveFrameBytes) return core::fail(bad(fmt::format("a frame of {} bytes", n)));
    length = n;
  }
  const std::size_t body_from = cursor;
  std::size_t body_len = 0;
  std::size_t next = 0;
  if (length) {
    if (rest.size() - body_from < *length) return std::optional<LiveFrame>();
    body_len = static_cast<std::size_t>(*length);
    next = body_from + body_len;
  } else {
    // No length: the frame runs to the line end before the next delimiter.
    const std::string marker = "\n" + reader.delimiter;
    const std::size_t found = rest.find(marker, body_from);
    if (found == std::string_view::npos) {
      if (rest.size() - body_from > kMaxLiveFrameBytes)
        return core::fail(bad(fmt::format("a frame of {} bytes", rest.size() - body_from)));
      return std::optional<LiveFrame>();
    }
    body_len = found - body_from;
    if (body_len > 0 && rest[body_from + body_len - 1] == '\r') --body_len;
    next = found + 1;
  }
  LiveFrame frame{std::string(rest.substr(body_from, body_len)), time};
  reader.pos = at + next;
  return std::optional<LiveFrame>(std::move(frame));
}

}  // namespace varu::dev
