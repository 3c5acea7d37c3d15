// A zip archive (an installer jar, a processor jar) opened read-only for
// lookups of whole entries by exact name. Opening fails as `Io` when the file
// can't be opened and as `InvalidData` {path, reader's text} when it isn't a
// readable zip; entry failures are returned raw so that each caller words
// them its own way.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"

typedef struct zip zip_t;

namespace varu::game::forge {

struct EntryFailure {
  enum class Kind { Unopenable, Unreadable };
  Kind kind = Kind::Unopenable;  // Unopenable: missing, or the reader refused it
  std::string text;              // the zip reader's message
};

class ZipArchive {
 public:
  static core::Result<ZipArchive> open(const std::filesystem::path& path);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  const std::filesystem::path& path() const { return path_; }
  // Every entry name, sorted by bytes, each once.
  std::set<std::string> names() const;
  // The whole entry; the reader checks its CRC-32 at the end. An entry that
  // declares or inflates to more than 256 MiB is Unreadable ("the entry is
  // larger than 268435456 bytes") and never held whole.
  std::expected<std::string, EntryFailure> read(std::string_view name) const;

 private:
  ZipArchive(std::filesystem::path path, zip_t* zip) : path_(std::move(path)), zip_(zip) {}
  std::filesystem::path path_;
  zip_t* zip_ = nullptr;
};

// An installer entry: a missing or unopenable one is Area
// "loader_installer_broken" ("The loader's installer is incomplete.", detail
// "{entry}: {reader's text}"); a failed read is `Io` {jar path}.
core::Result<std::string> read_installer_entry(const ZipArchive& archive, std::string_view name);

}  // namespace varu::game::forge
