// Jars and pack archives opened read-only for lookups of single entries by
// exact name, each read with a size limit. Archives come from outside and
// may be hostile: a limit holds for the declared size and for the bytes
// actually inflated (at most limit + 1 are ever read), and directory,
// symbolic-link and encrypted entries are never read.
//
// And new archives written entry by entry (`ZipWriter`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <zip.h>

#include "base/unique_fd.h"
#include "core/error.h"

namespace varu::content {

class Archive {
 public:
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  zip_t* zip() const { return zip_; }

 private:
  friend core::Result<Archive> open_archive(const std::filesystem::path& path, std::size_t buffer);
  friend core::Result<Archive> open_archive_fd(base::UniqueFd file, const std::filesystem::path& shown,
                                               std::size_t buffer);
  friend core::Result<Archive> open_archive_bytes(std::string bytes);
  Archive(zip_t* zip, std::unique_ptr<std::string> bytes) : zip_(zip), bytes_(std::move(bytes)) {}
  zip_t* zip_ = nullptr;
  std::unique_ptr<std::string> bytes_;  // the archive held in memory, when opened from bytes
};

// Opens a file as a ZIP archive, read through a buffer of `buffer` bytes
// (small for archives of many small entries, each of which is a seek). Only
// a regular file is opened (a FIFO fails at once rather than block). `Io`
// when the file can't be opened, `InvalidData` {path, reader's text} when it
// is no readable archive.
core::Result<Archive> open_archive(const std::filesystem::path& path, std::size_t buffer = 65'536);
// The same over the file open as `file` (a jar opened beneath a held
// folder), which the archive owns from then on; `shown` names it in
// errors.
core::Result<Archive> open_archive_fd(base::UniqueFd file, const std::filesystem::path& shown,
                                      std::size_t buffer = 65'536);
// The same over an archive held in memory (a nested jar).
core::Result<Archive> open_archive_bytes(std::string bytes);

// The entry named exactly `name`, or nothing: when there is none, when it is
// a directory (its name ends in "/" or "\"), a symbolic link, encrypted, when
// it declares or inflates to more than `limit` bytes (exactly `limit` is
// read), or when reading, inflating or its checksum fails.
std::optional<std::string> meta_icon_bytes(const Archive& archive, std::string_view name, std::uint64_t limit);
// The same entry's first `limit` bytes at most (all of a shorter one); the
// rest is never inflated.
std::optional<std::string> entry_prefix(const Archive& archive, std::string_view name, std::uint64_t limit);

// A new archive, written when it is closed: the entries in the order they
// were added, each deflated at level 6 and dated 1980-01-01 00:00:00, with
// no permissions of their own. While it is written, the entries after the
// one being written are deflated ahead on the blocking pool, as many at once
// as there are cores and within a bound on memory. A writer dropped before
// `close` writes nothing. Blocking.
class ZipWriter {
 public:
  // What a streamed entry reports: the bytes of each piece read, and whether
  // to stop (asked before each piece). Both may be called on a pool thread,
  // for several entries at once.
  struct Stream {
    std::function<void(std::uint64_t)> on_piece;
    std::function<bool()> cancelled;
  };

  // An archive to be written at `path`, replacing a file there. `Io` on the
  // path with the system's error when it can't be begun ("the archive
  // couldn't be begun: Not a directory").
  static core::Result<ZipWriter> create(const std::filesystem::path& path);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // An entry holding `bytes`, which must stay alive until `close`.
  core::Status add_bytes(std::string_view name, std::string_view bytes);
  // An entry read from the file at `source` while the archive is written,
  // 256 KiB at a time; the file is opened only then.
  core::Status add_file(std::string_view name, const std::filesystem::path& source, Stream stream = {});

  // Writes the archive. A streamed entry that was stopped gives `Cancelled`,
  // one whose file can't be opened or read `Io` on that file; any other
  // failure is `Io` on the archive's path with the system's error where there
  // is one and the ZIP writer's text ("the archive couldn't be written:
  // Failure to create temporary file: Permission denied"). Nothing stays at
  // the path on failure.
  core::Status close();

 private:
  struct State;
  friend struct PendingEntry;
  explicit ZipWriter(std::unique_ptr<State> state);
  core::Status add(std::string_view name, std::string_view bytes, std::optional<std::filesystem::path> file,
                   Stream stream);
  std::unique_ptr<State> state_;
};

inline constexpr std::uint64_t kMetaFileLimit = 1ull << 20;  // metadata files
inline constexpr std::uint64_t kIconLimit = 2ull << 20;      // icons

}  // namespace varu::content
