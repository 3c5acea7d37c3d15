#include "content/util/zip_archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "core/async/ahead.h"
#include "core/sys.h"
#include "core/util/fs.h"
#include "game/archive_checks.h"

namespace varu::content {

namespace {

// A FILE over the open file `fd`, read through a large buffer.
core::Result<FILE*> file_of(base::UniqueFd fd, const std::filesystem::path& path, std::size_t buffer) {
  FILE* file = ::fdopen(fd.get(), "rb");
  if (file == nullptr) return core::fail(core::CoreError::io_errno(path, errno));
  fd.release();  // the FILE owns it now: fclose closes it
  std::setvbuf(file, nullptr, _IOFBF, buffer);
  return file;
}

// A FILE over a regular file only, read through a large buffer.
core::Result<FILE*> open_regular(const std::filesystem::path& path, std::size_t buffer) {
  base::UniqueFd fd = VARU_TRY(core::open_regular_file(path));
  return file_of(std::move(fd), path, buffer);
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

// The archive read from `file`, which it owns.
core::Result<zip_t*> open_file_source(FILE* file, const std::filesystem::path& path) {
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
  return open_source(source, path);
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
  zip_t* zip = VARU_TRY(open_file_source(file, path));
  return Archive(zip, nullptr);
}

core::Result<Archive> open_archive_fd(base::UniqueFd file, const std::filesystem::path& shown, std::size_t buffer) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return core::fail(core::CoreError::io_errno(shown, errno));
  if (!S_ISREG(st.st_mode)) return core::fail(core::CoreError::io_other(shown, "not a regular file"));
  FILE* opened = VARU_TRY(file_of(std::move(file), shown, buffer));
  zip_t* zip = VARU_TRY(open_file_source(opened, shown));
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
//
// The entries are deflated ahead of the archive on the blocking pool, a few
// at a time (small ones in runs, one hand-over to a pool thread per run),
// and handed to libzip already compressed: a source that reports its data
// as DEFLATE with its sizes and CRC is copied as it stands. An entry too big
// to hold in memory is left to libzip, which deflates it while it writes,
// read from its file in pieces.

namespace {

// DOS date of 1980-01-01 (year 0 from 1980, month 1, day 1) at 00:00:00.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
constexpr int kDeflateLevel = 6;
// libzip's own deflate settings: raw DEFLATE, its window and memory level.
constexpr int kWindowBits = -MAX_WBITS;
constexpr int kMemLevel = 9;
constexpr std::size_t kPiece = 262'144;
// The input bytes of the entries deflated ahead and not yet written, at most
// (always at least the next one); an entry over half of it is streamed.
constexpr std::uint64_t kAheadBytes = 64ull << 20;
// Small entries are deflated in runs, one hand-over to a pool thread per
// run: this much input or this many entries at most.
constexpr std::uint64_t kRunBytes = 1ull << 20;
constexpr std::size_t kRunEntries = 64;

// An entry's data, deflated.
struct Deflated {
  std::string data;          // raw DEFLATE, emptied once written
  std::uint64_t packed = 0;  // its size
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// A run of entries deflated together, in their order; it stops at its first
// failure.
struct DeflateRun {
  std::size_t first = 0;
  std::size_t end = 0;
  core::async::Ahead<std::vector<core::Result<Deflated>>> ahead;
  std::optional<std::vector<core::Result<Deflated>>> results;  // once taken
};

}  // namespace

// One entry: its bytes or its file, and once the writer reaches it, its data
// deflated ahead (or nothing, when libzip deflates it from the file).
struct PendingEntry {
  std::string_view bytes;
  std::optional<std::filesystem::path> path;  // a file, read only when the entry is
  ZipWriter::Stream stream;
  std::uint64_t expected = 0;  // its size when it was begun, for the bound on memory
  std::shared_ptr<DeflateRun> run;
  bool begun = false;
  std::optional<Deflated> deflated;
  bool streamed = false;  // left to libzip
  std::size_t given = 0;  // of the deflated data, or of the bytes when streamed
  // The streamed file.
  base::UniqueFd fd;
  std::size_t held = 0;
  std::size_t taken = 0;
  zip_error_t error;
  ZipWriter::State* writer = nullptr;
  std::size_t index = 0;

  bool stopped() const { return stream.cancelled && stream.cancelled(); }
  static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd);
};

struct ZipWriter::State {
  std::filesystem::path path;
  std::optional<core::CoreError> failure;
  std::atomic<bool> stop{false};                         // asked by the entries being deflated
  std::size_t window = 1;                                // runs deflated at once
  std::vector<char> buffer = std::vector<char>(kPiece);  // the streamed entries' piece
  std::vector<std::unique_ptr<PendingEntry>> entries;    // alive until the archive is gone
  std::deque<std::shared_ptr<DeflateRun>> runs;          // begun and not yet all written
  std::size_t next = 0;                                  // the first entry not begun
  std::uint64_t ahead_bytes = 0;                         // input of the entries begun and not yet written
  zip_t* zip = nullptr;

  ~State() { end(); }
  // Drops the archive unwritten and the work ahead (waiting for what has
  // begun, which stops at its next piece).
  void end() {
    stop = true;
    if (zip) zip_discard(zip);
    zip = nullptr;
    // The runs go first: they read the entries until they have stopped.
    runs.clear();
    for (auto& e : entries) e->run.reset();
    for (auto& e : entries) zip_error_fini(&e->error);
    entries.clear();
  }
  // The archive's failure as its writer says it, at `step`.
  core::CoreError zip_failure(std::string_view step) const;
  // The entry's data, begun here if no worker has begun it; the entries
  // after it are begun meanwhile, within the window and the bound.
  core::Status reach(PendingEntry& entry);
  void begin_ahead(std::size_t from);
};

namespace {

std::uint64_t size_of(const PendingEntry& e) {
  if (!e.path) return e.bytes.size();
  struct stat st;
  if (::stat(e.path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;  // opening it will say why
  return static_cast<std::uint64_t>(st.st_size);
}

// Deflates the entry as libzip would, asking for a stop before each piece.
core::Result<Deflated> deflate_entry(const PendingEntry& e, const std::atomic<bool>& stop) {
  z_stream z{};
  if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    return core::fail(core::CoreError::io_other(e.path ? *e.path : "zip entry", "the entry couldn't be compressed"));
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};
  Deflated out;
  out.data.reserve(static_cast<std::size_t>(deflateBound(&z, static_cast<uLong>(e.expected))));
  out.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  std::vector<char> chunk(65'536);
  const auto push = [&](const char* p, std::size_t n, int flush) {
    // (crc32 of a null buffer is the initial value, not the sum so far)
    if (n > 0)
      out.crc = static_cast<std::uint32_t>(crc32(out.crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
    out.size += n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);  // only Z_STREAM_ERROR fails, which a sound stream never gives
      out.data.append(chunk.data(), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  const auto stopped = [&] { return stop.load() || e.stopped(); };
  if (!e.path) {
    std::size_t at = 0;
    do {
      if (stop.load()) return core::fail(core::CoreError::cancelled());
      const std::size_t n = std::min(kPiece, e.bytes.size() - at);
      push(e.bytes.data() + at, n, at + n == e.bytes.size() ? Z_FINISH : Z_NO_FLUSH);
      at += n;
    } while (at < e.bytes.size());
    out.packed = out.data.size();
    return out;
  }
  if (stopped()) return core::fail(core::CoreError::cancelled());
  base::UniqueFd fd = VARU_TRY(core::open_regular_file(*e.path));
  std::vector<char> piece(kPiece);
  for (;;) {
    ssize_t n;
    do {
      n = ::read(fd.get(), piece.data(), piece.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return core::fail(core::CoreError::io_errno(*e.path, errno));
    if (n == 0) break;
    if (e.stream.on_piece) e.stream.on_piece(static_cast<std::uint64_t>(n));
    push(piece.data(), static_cast<std::size_t>(n), Z_NO_FLUSH);
    if (stopped()) return core::fail(core::CoreError::cancelled());
  }
  push(nullptr, 0, Z_FINISH);
  out.packed = out.data.size();
  return out;
}

// A failure of the archive's own file: `Io` on its path with the system's
// error where the ZIP library saw one, and the step that failed with the
// library's words for it (`words`) or, where they name a step of its own
// rather than ours (its look for an archive to open at the path), the
// system's alone.
core::CoreError archive_error(const std::filesystem::path& path, std::string_view step, zip_error_t* error,
                              bool words = true) {
  const int system = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
  const std::error_code code =
      system != 0 ? std::error_code(system, std::generic_category()) : std::error_code(EIO, std::system_category());
  const std::string why = words || system == 0 ? std::string(zip_error_strerror(error)) : code.message();
  return core::CoreError::io(path, core::IoSource(code, fmt::format("the archive couldn't be {}: {}", step, why)));
}

zip_int64_t fail_entry(PendingEntry& e, core::CoreError error, std::optional<core::CoreError>& failure, int zip_code,
                       int system_code) {
  if (!failure) failure = std::move(error);
  zip_error_set(&e.error, zip_code, system_code);
  return -1;
}

}  // namespace

void ZipWriter::State::begin_ahead(std::size_t from) {
  while (!runs.empty() && runs.front()->end <= from) runs.pop_front();
  while (next < entries.size() && runs.size() <= window) {
    PendingEntry& e = *entries[next];
    if (!e.begun) {
      e.expected = size_of(e);
      e.begun = true;
    }
    if (e.expected > kAheadBytes / 2) {
      e.streamed = true;
      ++next;
      continue;
    }
    if (!runs.empty() && ahead_bytes + e.expected > kAheadBytes) return;
    auto run = std::make_shared<DeflateRun>();
    run->first = next;
    std::uint64_t bytes = 0;
    do {
      PendingEntry& in = *entries[next];
      ahead_bytes += in.expected;
      bytes += in.expected;
      in.run = run;
      ++next;
      if (next == entries.size() || next - run->first == kRunEntries || bytes >= kRunBytes) break;
      PendingEntry& after = *entries[next];
      after.expected = size_of(after);
      after.begun = true;
      if (after.expected > kAheadBytes / 2 || bytes + after.expected > kRunBytes ||
          ahead_bytes + after.expected > kAheadBytes)
        break;
    } while (true);
    run->end = next;
    run->ahead = core::async::Ahead<std::vector<core::Result<Deflated>>>([run = run.get(), this] {
      std::vector<core::Result<Deflated>> out;
      for (std::size_t i = run->first; i < run->end; ++i) {
        out.push_back(deflate_entry(*entries[i], stop));
        if (!out.back()) break;
      }
      return out;
    });
    runs.push_back(std::move(run));
  }
}

core::CoreError ZipWriter::State::zip_failure(std::string_view step) const {
  if (!zip) return core::CoreError::io_other(path, "the archive couldn't be made");
  return archive_error(path, step, zip_get_error(zip));
}

core::Status ZipWriter::State::reach(PendingEntry& entry) {
  if (entry.deflated || entry.streamed) return {};
  begin_ahead(entry.index);
  if (entry.streamed) return {};
  DeflateRun& run = *entry.run;
  if (!run.results) {
    auto taken = run.ahead.take();
    if (!taken)
      return core::fail(core::CoreError::io_other(entry.path ? *entry.path : path, "the entry couldn't be compressed"));
    run.results = std::move(*taken);
  }
  const std::size_t at = entry.index - run.first;
  // A run stops at its first failure, which the writer meets first.
  if (at >= run.results->size()) return core::fail(core::CoreError::cancelled());
  core::Result<Deflated>& result = (*run.results)[at];
  if (!result) return core::fail(result.error());
  entry.deflated = std::move(*result);
  begin_ahead(entry.index + 1);
  return {};
}

zip_int64_t PendingEntry::callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* self = static_cast<PendingEntry*>(user);
  std::optional<core::CoreError>& failure = self->writer->failure;
  switch (cmd) {
    case ZIP_SOURCE_STAT: {
      if (auto reached = self->writer->reach(*self); !reached)
        return fail_entry(*self, reached.error(), failure,
                          reached.error().is<core::CancelledError>() ? ZIP_ER_CANCELLED : ZIP_ER_READ, 0);
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      if (self->deflated) {
        st->valid =
            ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        st->size = self->deflated->size;
        st->comp_size = self->deflated->packed;
        st->crc = self->deflated->crc;
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
      }
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN: {
      if (auto reached = self->writer->reach(*self); !reached)
        return fail_entry(*self, reached.error(), failure,
                          reached.error().is<core::CancelledError>() ? ZIP_ER_CANCELLED : ZIP_ER_READ, 0);
      self->given = self->held = self->taken = 0;
      if (self->deflated || !self->path) return 0;
      if (self->stopped()) return fail_entry(*self, core::CoreError::cancelled(), failure, ZIP_ER_CANCELLED, 0);
      auto fd = core::open_regular_file(*self->path);
      if (!fd) return fail_entry(*self, std::move(fd).error(), failure, ZIP_ER_OPEN, 0);
      self->fd = std::move(*fd);
      return 0;
    }
    case ZIP_SOURCE_READ: {
      if (self->deflated || !self->path) {
        const std::string_view all = self->deflated ? std::string_view(self->deflated->data) : self->bytes;
        const std::size_t give = std::min<std::size_t>(len, all.size() - self->given);
        std::copy_n(all.data() + self->given, give, static_cast<char*>(data));
        self->given += give;
        return static_cast<zip_int64_t>(give);
      }
      // libzip asks for a few KiB at a time: the file is read a whole
      // piece at a time into the writer's one buffer and handed out.
      std::vector<char>& buffer = self->writer->buffer;
      if (self->held == self->taken) {
        if (self->stopped()) return fail_entry(*self, core::CoreError::cancelled(), failure, ZIP_ER_CANCELLED, 0);
        ssize_t n;
        do {
          n = ::read(self->fd.get(), buffer.data(), buffer.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) return fail_entry(*self, core::CoreError::io_errno(*self->path, errno), failure, ZIP_ER_READ, errno);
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
    case ZIP_SOURCE_CLOSE:
      self->fd = base::UniqueFd();
      if (self->deflated && self->given == self->deflated->data.size()) {
        // Written: its memory goes back to the bound (its sizes stay for
        // libzip's last look).
        self->writer->ahead_bytes -= std::exchange(self->expected, 0);
        std::string().swap(self->deflated->data);
        self->given = 0;
      }
      return 0;
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error, data, len);
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

core::Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  state->path = path;
  state->window = std::max<std::size_t>(1, core::cpu_count() - 1);  // the writer deflates too
  // zip_open's steps, with the system's error kept: the library gives only
  // its own code for the file, where a folder that is a file reads as its
  // "Read error" of a look for an archive to open.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, &error);
  if (source) {
    state->zip = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!state->zip) zip_source_free(source);
  }
  if (!state->zip) {
    core::CoreError out = archive_error(path, "begun", &error, false);
    zip_error_fini(&error);
    return core::fail(std::move(out));
  }
  zip_error_fini(&error);
  return ZipWriter(std::move(state));
}

core::Status ZipWriter::add(std::string_view name, std::string_view bytes, std::optional<std::filesystem::path> file,
                            Stream stream) {
  auto entry = std::make_unique<PendingEntry>();
  entry->bytes = bytes;
  entry->path = std::move(file);
  entry->stream = std::move(stream);
  entry->writer = state_.get();
  entry->index = state_->entries.size();
  zip_error_init(&entry->error);
  PendingEntry* raw = entry.get();
  state_->entries.push_back(std::move(entry));
  zip_t* z = state_->zip;
  zip_source_t* source = zip_source_function(z, &PendingEntry::callback, raw);
  if (!source) return core::fail(state_->zip_failure("added to"));
  const zip_int64_t index = zip_file_add(z, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    return core::fail(state_->zip_failure("added to"));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(z, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_dostime(z, i, kDosTime, kDosDate, 0) != 0)
    return core::fail(state_->zip_failure("added to"));
  return {};
}

core::Status ZipWriter::add_bytes(std::string_view name, std::string_view bytes) {
  return add(name, bytes, std::nullopt, {});
}

core::Status ZipWriter::add_file(std::string_view name, const std::filesystem::path& source, Stream stream) {
  return add(name, {}, source, std::move(stream));
}

core::Status ZipWriter::close() {
  if (zip_close(state_->zip) == 0) {
    state_->zip = nullptr;
    state_->end();
    return {};
  }
  core::CoreError e = state_->failure ? *state_->failure : state_->zip_failure("written");
  state_->end();
  std::error_code ignored;
  std::filesystem::remove(state_->path, ignored);
  return core::fail(std::move(e));
}

}  // namespace varu::content
