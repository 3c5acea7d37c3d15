#include "content/util/zip_archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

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

namespace {

// The entry's bytes: at most `limit + 1` inflated when the whole entry is
// wanted (more fails), at most `limit` when a cut is allowed (the rest never
// read).
std::optional<std::string> read_entry(const Archive& archive, std::string_view name, std::uint64_t limit,
                                      bool cut) {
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
  if (!cut && (st.valid & ZIP_STAT_SIZE) && st.size > limit) return std::nullopt;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, at, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX &&
      ((attributes >> 16) & S_IFMT) == S_IFLNK)
    return std::nullopt;
  zip_file_t* file = zip_fopen_index(zip, at, 0);
  if (file == nullptr) return std::nullopt;
  // The declared size is the archive's claim: memory follows the bytes that
  // actually come out, never more than limit + 1 of them.
  const std::uint64_t most = cut ? limit : limit + 1;
  std::string bytes;
  char buffer[16384];
  bool failed = false;
  while (bytes.size() < most) {
    const std::uint64_t room = most - bytes.size();
    const zip_int64_t n = zip_fread(file, buffer, std::min<std::uint64_t>(sizeof buffer, room));
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (!cut && bytes.size() > limit) failed = true;
  zip_fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> meta_icon_bytes(const Archive& archive, std::string_view name, std::uint64_t limit) {
  return read_entry(archive, name, limit, false);
}

std::optional<std::string> entry_prefix(const Archive& archive, std::string_view name, std::uint64_t limit) {
  return read_entry(archive, name, limit, true);
}

// Writing.

namespace {

// DOS date of 1980-01-01 (year 0 from 1980, month 1, day 1) at 00:00:00.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint32_t kDeflateLevel = 6;
constexpr std::size_t kPiece = 262'144;

}  // namespace

// One streamed entry: its file, open only while libzip reads it.
struct StreamedFile {
  std::filesystem::path path;
  ZipWriter::Stream stream;
  std::optional<core::CoreError>* failure;  // the writer's first failure
  std::vector<char>* buffer;                // the writer's one piece buffer
  std::size_t held = 0;                     // bytes of the piece in it
  std::size_t taken = 0;                    // of which libzip has these
  base::UniqueFd fd;
  zip_error_t error;

  zip_int64_t fail(core::CoreError e, int zip_code, int system_code) {
    if (!*failure) *failure = std::move(e);
    zip_error_set(&error, zip_code, system_code);
    return -1;
  }
  bool stopped() const { return stream.cancelled && stream.cancelled(); }

  static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<StreamedFile*>(user);
    switch (cmd) {
      case ZIP_SOURCE_OPEN: {
        if (self->stopped()) return self->fail(core::CoreError::cancelled(), ZIP_ER_CANCELLED, 0);
        auto fd = core::open_regular_file(self->path);
        if (!fd) return self->fail(std::move(fd).error(), ZIP_ER_OPEN, 0);
        self->fd = std::move(*fd);
        self->held = self->taken = 0;
        return 0;
      }
      case ZIP_SOURCE_READ: {
        // libzip asks for a few KiB at a time: the file is read a whole
        // piece at a time into the archive's one buffer and handed out.
        std::vector<char>& buffer = *self->buffer;
        if (self->held == self->taken) {
          if (self->stopped()) return self->fail(core::CoreError::cancelled(), ZIP_ER_CANCELLED, 0);
          ssize_t n;
          do {
            n = ::read(self->fd.get(), buffer.data(), buffer.size());
          } while (n < 0 && errno == EINTR);
          if (n < 0) return self->fail(core::CoreError::io_errno(self->path, errno), ZIP_ER_READ, errno);
          self->held = static_cast<std::size_t>(n);
          self->taken = 0;
          if (n == 0) return 0;
          if (self->stream.on_piece) self->stream.on_piece(static_cast<std::uint64_t>(n));
        }
        const std::size_t give = std::min<std::size_t>(len, self->held - self->taken);
        std::copy_n(buffer.data() + self->taken, give, static_cast<char*>(data));
        self->taken += give;
        return static_cast<zip_int64_t>(give);
      }
      case ZIP_SOURCE_CLOSE: self->fd = base::UniqueFd(); return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error, data, len);
      case ZIP_SOURCE_FREE: return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default: zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }
};

struct ZipWriter::State {
  zip_t* zip = nullptr;
  std::filesystem::path path;
  std::vector<std::unique_ptr<StreamedFile>> streams;  // alive until the archive is gone
  std::optional<core::CoreError> failure;
  std::vector<char> buffer = std::vector<char>(kPiece);

  ~State() {
    if (zip) zip_discard(zip);
    for (auto& s : streams) zip_error_fini(&s->error);
  }
  core::CoreError zip_failure() const {
    return core::CoreError::io_other(path, zip ? zip_strerror(zip) : "the archive couldn't be made");
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

core::Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  state->path = path;
  int error = 0;
  state->zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!state->zip) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    core::CoreError out = core::CoreError::io_other(path, zip_error_strerror(&e));
    zip_error_fini(&e);
    return core::fail(std::move(out));
  }
  return ZipWriter(std::move(state));
}

core::Status ZipWriter::add(std::string_view name, zip_source_t* source) {
  zip_t* z = state_->zip;
  if (!source) return core::fail(state_->zip_failure());
  const zip_int64_t index = zip_file_add(z, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    return core::fail(state_->zip_failure());
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(z, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_dostime(z, i, kDosTime, kDosDate, 0) != 0)
    return core::fail(state_->zip_failure());
  return {};
}

core::Status ZipWriter::add_bytes(std::string_view name, std::string_view bytes) {
  return add(name, zip_source_buffer(state_->zip, bytes.data(), bytes.size(), 0));
}

core::Status ZipWriter::add_file(std::string_view name, const std::filesystem::path& source, Stream stream) {
  auto file = std::make_unique<StreamedFile>();
  file->path = source;
  file->stream = std::move(stream);
  file->failure = &state_->failure;
  file->buffer = &state_->buffer;
  zip_error_init(&file->error);
  StreamedFile* raw = file.get();
  state_->streams.push_back(std::move(file));
  return add(name, zip_source_function(state_->zip, &StreamedFile::callback, raw));
}

core::Status ZipWriter::close() {
  zip_t* z = state_->zip;
  if (zip_close(z) == 0) {
    state_->zip = nullptr;
    return {};
  }
  core::CoreError e = state_->failure ? *state_->failure : state_->zip_failure();
  zip_discard(z);
  state_->zip = nullptr;
  std::error_code ignored;
  std::filesystem::remove(state_->path, ignored);
  return core::fail(std::move(e));
}

}  // namespace varu::content
