/*
 * Reads zip archives through libzip. `open` wraps a stdio stream in a zip source and that in an
 * archive handle; each layer owns the one below once it is made, so a failure releases the topmost
 * layer reached. The object then owns the handle alone: a move hands it over and the destructor
 * discards it. `read` inflates one entry into a string piece by piece and tags a failure with a
 * kind, from which `read_installer_entry` chooses the error its callers see.
 */
#include "game/forge/installer_archive.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "game/archive_checks.h"

namespace varu::game::forge {

namespace {

// The largest entry read whole: installers carry libraries and patch data of
// tens of MiB at most.
constexpr std::uint64_t kEntryLimit = 256ull << 20;

}  // namespace

core::Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  // The `e` asks for close-on-exec, so a program started while the archive is open doesn't inherit
  // the descriptor.
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return core::fail(core::CoreError::io_errno(path, errno));
  std::setvbuf(file, nullptr, _IOFBF, 8192);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (source == nullptr) {
    // Without a source nothing has taken over the stream, so it is closed here.
    std::fclose(file);
    core::CoreError e = archive_error(path, &error);
    zip_error_fini(&error);
    return core::fail(std::move(e));
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip == nullptr) {
    zip_source_free(source);  // closes the file
    core::CoreError e = archive_error(path, &error);
    zip_error_fini(&error);
    return core::fail(std::move(e));
  }
  zip_error_fini(&error);
  return ZipArchive(path, zip);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : path_(std::move(other.path_)), zip_(other.zip_) {
  other.zip_ = nullptr;
}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (zip_) zip_discard(zip_);
    path_ = std::move(other.path_);
    zip_ = other.zip_;
    other.zip_ = nullptr;
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (zip_) zip_discard(zip_);
}

std::set<std::string> ZipArchive::names() const {
  std::set<std::string> out;
  const zip_int64_t n = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < n; ++i)
    if (const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW)) out.insert(name);
  return out;
}

std::expected<std::string, EntryFailure> ZipArchive::read(std::string_view name) const {
  // libzip takes a null-terminated name, which a string_view doesn't promise.
  const std::string key(name);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(zip_, key.c_str(), ZIP_FL_ENC_RAW, &st) != 0)
    return std::unexpected(EntryFailure{EntryFailure::Kind::Unopenable, zip_strerror(zip_)});
  zip_file_t* file = zip_fopen(zip_, key.c_str(), ZIP_FL_ENC_RAW);
  if (file == nullptr) return std::unexpected(EntryFailure{EntryFailure::Kind::Unopenable, zip_strerror(zip_)});
  // The declared size comes from the archive: it is checked against the
  // bound but never decides how much memory is taken.
  const auto too_large = [&] {
    return std::unexpected(
        EntryFailure{EntryFailure::Kind::Unreadable, fmt::format("the entry is larger than {} bytes", kEntryLimit)});
  };
  // Refuses early when a size is declared; exactly 268435456 bytes still passes. The count in the
  // loop keeps the same bound when the size is absent or wrong.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kEntryLimit) {
    zip_fclose(file);
    return too_large();
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    // Reading goes on until 0 comes back, since a CRC-32 mismatch shows only at the end of the
    // data, as a negative count.
    if (n == 0) break;
    if (n < 0) {
      // The text belongs to `file`, so it is copied before the close.
      std::string text = zip_file_strerror(file);
      zip_fclose(file);
      return std::unexpected(EntryFailure{EntryFailure::Kind::Unreadable, std::move(text)});
    }
    // Tested before the append: 32768 full buffers reach the limit exactly, and one more byte is
    // refused without being stored.
    if (bytes.size() + static_cast<std::size_t>(n) > kEntryLimit) {
      zip_fclose(file);
      return too_large();
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  zip_fclose(file);
  return bytes;
}

core::Result<std::string> read_installer_entry(const ZipArchive& archive, std::string_view name) {
  auto bytes = archive.read(name);
  if (bytes) return std::move(*bytes);
  if (bytes.error().kind == EntryFailure::Kind::Unreadable)
    return core::fail(core::CoreError::io_other(archive.path(), bytes.error().text));
  return core::fail(core::CoreError::area("loader_installer_broken", "The loader's installer is incomplete.", {},
                                          fmt::format("{}: {}", name, bytes.error().text)));
}

}  // namespace varu::game::forge
