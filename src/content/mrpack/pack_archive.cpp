/*
 * Opens a pack with libzip and reads it entry by entry. A caller opens the archive with
 * `open_pack_archive`, describes an entry with `pack_entry`, opens it with `open_entry` and passes
 * it to `stream_entry`, which feeds a sink piece by piece. The `PackEntry` carries the stated size
 * from the second step to the last, where it limits how much is read.
 */
#include "content/mrpack/pack_archive.h"

#include <sys/stat.h>

#include <array>
#include <memory>
#include <vector>

#include "core/util/utf8.h"

namespace varu::content {

namespace {

// Code page 437's upper half, 0x80 to 0xFF; the lower half is ASCII.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

// The whole name is decoded one way or the other, never a mix. In a name that isn't valid UTF-8,
// the byte 0x82 picks entry 2 of the table, U+00E9, which is appended as two UTF-8 bytes.
std::string zip_entry_name(std::string_view raw) {
  if (core::utf8_valid(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      out += c;
    else
      core::utf8_append(out, kCp437High[byte - 0x80]);
  }
  return out;
}

core::CoreError pack_damaged(std::string detail) {
  return core::CoreError::area("modpack_invalid", "This modpack is damaged.", {}, std::move(detail));
}

// Only invalid data is turned into the caller's message; other errors, such as a file that can't
// be opened, are passed on as they are.
core::Result<Archive> open_pack_archive(const std::filesystem::path& pack, std::string_view not_a_zip) {
  auto archive = open_archive(pack, kPackReadBuffer);
  if (archive) return std::move(*archive);
  if (const auto* bad = archive.error().get<core::InvalidDataError>())
    return core::fail(core::CoreError::area("modpack_invalid", std::string(not_a_zip), {}, bad->reason));
  return core::fail(std::move(archive).error());
}

// The raw flag keeps libzip from converting the name itself, so `zip_entry_name` sees the stored
// bytes.
std::optional<PackEntry> pack_entry(zip_t* zip, std::uint64_t index, std::string* error) {
  const char* raw = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
  if (raw == nullptr) {
    if (error) *error = zip_strerror(zip);
    return std::nullopt;
  }
  PackEntry entry;
  entry.index = index;
  entry.name = zip_entry_name(raw);
  entry.folder = !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
  zip_stat_t st;
  zip_stat_init(&st);
  // Stays empty when the archive gives no valid size, and `stream_entry` then has no limit to hold
  // the entry to.
  if (zip_stat_index(zip, index, ZIP_FL_ENC_RAW, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) entry.size = st.size;
  zip_uint8_t opsys = 0;
  // The mode counts only when the entry says it was made on Unix, where it fills the upper 16
  // bits: 0xA1FF0000 gives 0xA1FF, whose type bits 0xA000 mean a link.
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX &&
      ((attributes >> 16) & S_IFMT) == S_IFLNK)
    entry.symlink = true;
  return entry;
}

core::TextResult<OpenEntry> open_entry(zip_t* zip, const PackEntry& entry) {
  OpenEntry file(zip_fopen_index(zip, entry.index, 0));
  if (!file) return std::unexpected(std::string(zip_strerror(zip)));
  return file;
}

core::Status stream_entry(zip_file_t* file, const PackEntry& entry, const std::filesystem::path& io_path,
                          const std::function<core::Status(std::string_view)>& sink) {
  // One buffer per thread: a pack may hold hundreds of thousands of entries.
  thread_local std::vector<char> buffer(kEntryChunk);
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) return core::fail(core::CoreError::io_other(io_path, zip_file_strerror(file)));
    if (n == 0) break;
    // Counted and compared before the sink is called, so the piece that crosses the stated size is
    // never handed on.
    total += static_cast<std::uint64_t>(n);
    // The stated size is the archive's claim: more than that is a bomb or damage.
    if (entry.size && total > *entry.size)
      return core::fail(pack_damaged(entry.name + " inflates past its stated size"));
    // The view points into the thread's shared buffer, which the next read overwrites. A sink has
    // to use or copy the bytes before it returns, and must not stream another entry on the same
    // thread.
    VARU_TRY_VOID(sink(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
  }
  return {};
}

}  // namespace varu::content
