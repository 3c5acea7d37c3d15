// Reading `.mrpack` archives entry by entry, as every reader of a pack does:
// names taken raw and decoded as UTF-8, else code page 437, whatever the
// entry's UTF-8 flag says; links told by the Unix mode in the external
// attributes; entries streamed 128 KiB at a time with their SHA-512 in the
// same pass, never past the size the archive states for them.
#pragma once

#include <zip.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "content/util/zip_archive.h"
#include "core/error.h"

namespace varu::content {

// The bytes themselves when they are valid UTF-8, else their code page 437
// decoding (every byte is one character, so it never fails).
std::string zip_entry_name(std::string_view raw);

// `modpack_invalid` "This modpack is damaged." with the reader's text.
core::CoreError pack_damaged(std::string detail);

// Opens a pack file: `Io` when it can't be opened, `modpack_invalid`
// `not_a_zip` (its message) with the reader's text when it is no archive.
core::Result<Archive> open_pack_archive(const std::filesystem::path& pack, std::string_view not_a_zip);

struct PackEntry {
  std::uint64_t index = 0;
  std::string name;                   // decoded
  std::optional<std::uint64_t> size;  // as the archive states it
  bool symlink = false;
  bool folder = false;  // the name ends in "/" or "\"
};

// The entry at `index`, or the reader's text when it can't be looked at.
std::optional<PackEntry> pack_entry(zip_t* zip, std::uint64_t index, std::string* error);

// An entry opened for reading; closed when dropped.
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using OpenEntry = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Opens the entry, or the reader's text.
core::TextResult<OpenEntry> open_entry(zip_t* zip, const PackEntry& entry);

// Reads an opened entry to its end, handing each piece (at most 128 KiB) to
// `sink`, whose error ends the read. A failure to inflate or check is `Io`
// on `io_path`; an entry that inflates past its stated size is
// `pack_damaged`.
core::Status stream_entry(zip_file_t* file, const PackEntry& entry, const std::filesystem::path& io_path,
                          const std::function<core::Status(std::string_view)>& sink);

inline constexpr std::size_t kEntryChunk = 131'072;
// Packs are read through a small buffer: every entry opened is a seek.
inline constexpr std::size_t kPackReadBuffer = 8192;

}  // namespace varu::content
