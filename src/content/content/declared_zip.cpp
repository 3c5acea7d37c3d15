/*
 * Parses ZIP structures from byte views and reads one entry's data through zlib. The place taken
 * from the end record tells a caller which bytes hold the central directory, and a record from
 * there gives the offset, size and method needed to extract its entry. The functions share no
 * state and fetch nothing, so the caller supplies the bytes for each step. Bytes that can't be
 * read give an empty result, while an entry that is only incomplete gives the length to fetch.
 */
#include "content/content/declared_zip.h"

#include <zlib.h>

#include <algorithm>

#include "core/util/utf8.h"

namespace varu::content {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kZip64 = 0xFFFFFFFF;
constexpr std::size_t kEndLength = 22;
constexpr std::size_t kCentralLength = 46;
constexpr std::size_t kLocalLength = 30;

// Little-endian fields; callers have checked that the bytes are there.
std::uint16_t u16(std::string_view b, std::size_t at) {
  // Without the unsigned casts a byte from 0x80 up would be sign-extended where char is signed and
  // spoil the upper bits.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

// Raw deflate data inflated to at most `limit` bytes; nothing on a failure,
// a stream that doesn't end, or more output.
std::optional<std::string> inflate_raw(std::string_view data, std::uint64_t limit) {
  z_stream z{};
  // Negative window bits select raw deflate, the form ZIP stores: no zlib header or trailing
  // checksum.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  // A deflated entry is at most 4 GiB here (a 32-bit size), so it fits uInt.
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - z.avail_out);
    // Tested after every block, so the output exceeds the limit by at most one buffer.
    if (out.size() > limit) break;
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      rc = Z_BUF_ERROR;  // input used up before the stream's end
      break;
    }
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END || out.size() > limit) return std::nullopt;
  return out;
}

}  // namespace

std::optional<CentralDirectory> declared_find_end(std::string_view tail) {
  if (tail.size() < kEndLength) return std::nullopt;
  // The decrement sits in the condition, so a 22-byte tail starts at 1 and tries only position 0.
  for (std::size_t at = tail.size() - kEndLength + 1; at-- > 0;) {
    if (u32(tail, at) != kEndSignature) continue;
    CentralDirectory d{.size = u32(tail, at + 12), .offset = u32(tail, at + 16)};
    if (d.size == kZip64 || d.offset == kZip64) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

std::optional<std::vector<CentralEntry>> declared_read_entries(std::string_view b) {
  std::vector<CentralEntry> out;
  std::size_t at = 0;
  // `at` never passes b.size(), as the check before each advance ensures, so this subtraction
  // can't wrap.
  while (b.size() - at >= 4) {
    if (u32(b, at) != kCentralSignature) break;
    if (b.size() - at < kCentralLength) return std::nullopt;
    const std::size_t n = u16(b, at + 28);
    const std::size_t m = u16(b, at + 30);
    const std::size_t k = u16(b, at + 32);
    if (b.size() - at - kCentralLength < n) return std::nullopt;
    CentralEntry e;
    e.method = u16(b, at + 10);
    e.compressed_size = u32(b, at + 20);
    e.local_offset = u32(b, at + 42);
    if (e.compressed_size == kZip64 || e.local_offset == kZip64) return std::nullopt;
    // Kept beside the name because replacing invalid bytes changes its length: two bad bytes
    // become six.
    e.name_length = static_cast<std::uint16_t>(n);
    e.name = core::utf8_lossy(b.substr(at + kCentralLength, n));
    out.push_back(std::move(e));
    // The extra field and comment may run past the bytes: the walk then ends.
    const std::size_t next = kCentralLength + n + m + k;
    if (b.size() - at < next) break;
    at += next;
  }
  return out;
}

EntryRead declared_remote_reader(std::string_view b, const CentralEntry& entry, std::uint64_t limit) {
  if (b.size() < 4 || u32(b, 0) != kLocalSignature) return std::monostate{};
  if (b.size() < kLocalLength) return Shortfall{kLocalLength};
  // The local header's own lengths count here: a 1-byte name and 40 extra bytes put the data at
  // 71. The sum is 64-bit, so a size near 4 GiB can't wrap it.
  const std::uint64_t start = kLocalLength + std::uint64_t{u16(b, 26)} + u16(b, 28);
  const std::uint64_t needed = start + entry.compressed_size;
  if (b.size() < needed) return Shortfall{needed};
  const std::string_view data = b.substr(start, entry.compressed_size);
  switch (entry.method) {
    case 0:
      if (entry.compressed_size > limit) return std::monostate{};
      return std::string(data);
    case 8:
      if (auto out = inflate_raw(data, limit)) return std::move(*out);
      return std::monostate{};
    default: return std::monostate{};
  }
}

}  // namespace varu::content
