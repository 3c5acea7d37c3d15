#include "game/archive_checks.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/ascii.h"
#include "core/util/fs.h"
#include "core/util/path_name.h"

namespace varu::game {
namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Reads one entry to its end; libzip checks the CRC when the end is reached.
bool entry_reads_through(zip_t* archive, zip_uint64_t index) {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return false;
  char buffer[8192];
  int interrupted = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      // A read cut short by a signal is repeated (a bounded number of times).
      const zip_error_t* error = zip_file_get_error(file.get());
      if (zip_error_code_system(error) == EINTR && ++interrupted < 100) {
        zip_file_error_clear(file.get());
        continue;
      }
      return false;
    }
  }
}

}  // namespace

bool is_zip_or_jar(const std::filesystem::path& path) {
  const auto name = core::last_normal_name(path);
  if (!name) return false;
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name->substr(dot + 1);
  return base::equal_ignoring_ascii_case(ext, "zip") || base::equal_ignoring_ascii_case(ext, "jar");
}

bool archive_intact(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return false;
  // Only a regular file, opened without blocking: a FIFO in the mods
  // folder must not hold the check.
  auto fd = core::open_regular_file(path);
  if (!fd) return false;
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_fdopen(fd->get(), ZIP_RDONLY, &error));
  if (!archive) return false;
  fd->release();  // libzip owns it now: closing the archive closes it
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  if (entries <= 0) return false;
  for (zip_int64_t i = 0; i < entries; ++i)
    if (!entry_reads_through(archive.get(), static_cast<zip_uint64_t>(i))) return false;
  return true;
}

core::CoreError archive_error(const std::filesystem::path& path, std::string_view reason) {
  return core::CoreError::invalid_data(core::path_display(path), std::string(reason));
}

core::CoreError archive_error(const std::filesystem::path& path, zip_error_t* error) {
  return archive_error(path, zip_error_strerror(error));
}

std::uint64_t inflate_limit(std::uint64_t compressed_size) {
  constexpr std::uint64_t kFloor = 1ull << 20;
  constexpr std::uint64_t kRatio = 100;
  if (compressed_size > UINT64_MAX / kRatio) return UINT64_MAX;
  return std::max(kFloor, compressed_size * kRatio);
}

core::Status unpack_zip_entry(zip_t* zip, std::uint64_t index, core::ExtractFolder& out,
                              const std::filesystem::path& rel, std::optional<mode_t> mode, std::string_view name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip, index, 0, &st) != 0) return core::fail(archive_error(out.archive(), zip_strerror(zip)));
  std::uint64_t limit = (st.valid & ZIP_STAT_COMP_SIZE) ? inflate_limit(st.comp_size) : inflate_limit(0);
  const std::string shown(name);
  if ((st.valid & ZIP_STAT_SIZE) && st.size > limit)
    return core::fail(core::CoreError::invalid_data(
        out.archive(), fmt::format("entry {} is larger than {} bytes", shown, limit)));
  if (st.valid & ZIP_STAT_SIZE) limit = st.size;
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip, index, 0));
  if (!file) return core::fail(archive_error(out.archive(), zip_strerror(zip)));
  auto written = out.write_file(
      rel, [&](char* buf, std::size_t n) { return static_cast<long>(zip_fread(file.get(), buf, n)); }, mode, limit,
      shown);
  if (!written) return core::fail(std::move(written).error());
  return {};
}

}  // namespace varu::game
