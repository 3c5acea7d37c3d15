#include "content/util/zip_archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>

#include "base/unique_fd.h"
#include "core/util/fs.h"
#include "game/archive_checks.h"

namespace varu::content {

namespace {

// A FILE over a regular file only, read through a large buffer.
core::Result<FILE*> open_regular(const std::filesystem::path& path, std::size_t buffer) {
  base::UniqueFd fd = VARU_TRY(core::open_regular_file(path));
  FILE* file = ::fdopen(fd.get(), "rb");
  if (file == nullptr) return core::fail(core::CoreError::io_errno(path, errno));
  fd.release();  // the FILE owns it now: fclose closes it
  std::setvbuf(file, nullptr, _IOFBF, buffer);
  return file;
}

core::Result<zip_t*> open_source(zip_source_t* source, const std::filesystem::path& what) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip == nullptr) {
    zip_source_free(source);
    core::CoreError e = game::archive_error(what, &error);
    zip_error_fini(&error);
    return core::fail(std::move(e));
  }
  zip_error_fini(&error);
  return zip;
}

}  // namespace

Archive::Archive(Archive&& other) noexcept : zip_(other.zip_), bytes_(std::move(other.bytes_)) {
  other.zip_ = nullptr;
}

Archive& Archive::operator=(Archive&& other) noexcept {
  if (this != &other) {
    if (zip_) zip_discard(zip_);
    zip_ = other.zip_;
    bytes_ = std::move(other.bytes_);
    other.zip_ = nullptr;
  }
  return *this;
}

Archive::~Archive() {
  if (zip_) zip_discard(zip_);
}

core::Result<Archive> open_archive(const std::filesystem::path& path, std::size_t buffer) {
  FILE* file = VARU_TRY(open_regular(path, buffer));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (source == nullptr) {
    std::fclose(file);
    core::CoreError e = game::archive_error(path, &error);
    zip_error_fini(&error);
    return core::fail(std::move(e));
  }
  zip_error_fini(&error);
  zip_t* zip = VARU_TRY(open_source(source, path));
  return Archive(zip, nullptr);
}

core::Result<Archive> open_archive_bytes(std::string bytes) {
  auto held = std::make_unique<std::string>(std::move(bytes));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(held->data(), held->size(), 0, &error);
  if (source == nullptr) {
    core::CoreError e = game::archive_error("nested jar", &error);
    zip_error_fini(&error);
    return core::fail(std::move(e));
  }
  zip_error_fini(&error);
  zip_t* zip = VARU_TRY(open_source(source, "nested jar"));
  return Archive(zip, std::move(held));
}

std::optional<std::string> meta_icon_bytes(const Archive& archive, std::string_view name, std::uint64_t limit) {
  if (name.empty() || name.back() == '/' || name.back() == '\\') return std::nullopt;
  zip_t* zip = archive.zip();
  const std::string key(name);
  const zip_int64_t index = zip_name_locate(zip, key.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  const auto at = static_cast<zip_uint64_t>(index);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip, at, 0, &st) != 0) return std::nullopt;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return std::nullopt;
  if ((st.valid & ZIP_STAT_SIZE) && st.size > limit) return std::nullopt;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, at, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX &&
      ((attributes >> 16) & S_IFMT) == S_IFLNK)
    return std::nullopt;
  zip_file_t* file = zip_fopen_index(zip, at, 0);
  if (file == nullptr) return std::nullopt;
  // The declared size is the archive's claim: memory follows the bytes that
  // actually come out, never more than limit + 1 of them.
  std::string bytes;
  char buffer[16384];
  bool failed = false;
  for (;;) {
    const std::uint64_t room = limit + 1 - bytes.size();
    const zip_int64_t n = zip_fread(file, buffer, std::min<std::uint64_t>(sizeof buffer, room));
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > limit) {
      failed = true;
      break;
    }
  }
  zip_fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

}  // namespace varu::content
