/*
 * Implements the file helpers as thin layers over `base` and the system calls, mostly turning
 * failures into a `CoreError` that carries the path. Writes end in `base::write_atomic` or
 * `base::write_swapping`, staged under a name from `temp_path_for`. Whole-file reads build on each
 * other: `open_regular_file` feeds `read_whole_file`, `read_file_if_present` turns a missing file
 * into an empty result, and `read_file_or_warn` turns the remaining errors into a log line. No
 * state is kept between calls.
 */
#include "core/util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>
#include <fmt/format.h>

#include "base/atomic_write.h"
#include "base/regular_file.h"
#include "core/async/blocking.h"
#include "core/log.h"
#include "core/util/path_name.h"
#include "core/util/staged_file.h"
#include "core/util/utf8.h"

namespace varu::core {
namespace fs = std::filesystem;

namespace {

// System calls take the path as a C string and stop at the first NUL, so they would act on a
// shorter path than the one given.
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

CoreError nul_path_error(const fs::path& p) {
  return CoreError::io(p, IoSource(std::make_error_code(std::errc::invalid_argument),
                                   "path contains a NUL byte"));
}

// Creates `dir` and its missing parents; an empty path is a no-op.
Status create_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  if (has_nul(dir)) return fail(nul_path_error(dir));
  std::error_code ec;
  // A folder that already exists is not an error here. With the `error_code` overload, failures of
  // the file system come back in `ec` instead of being thrown.
  fs::create_directories(dir, ec);
  if (ec) return fail(CoreError::io(dir, ec));
  return {};
}

// Common path of the shared, private and cache writers, which differ just in the two flags. `sync`
// defaults to true, so a caller has to ask explicitly to skip the flush.
Status write_file(const fs::path& target, std::string_view bytes, bool owner_only, bool sync = true) {
  async::assert_blocking_allowed();
  auto written =
      base::write_atomic(target, bytes, {.owner_only = owner_only, .sync = sync, .temp = temp_path_for(target)});
  if (!written) return fail(file_error(written.error()));
  return {};
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Staging in the target's own folder keeps both names on one file system, which a rename needs. A
// target without a usable last name gets an empty name part instead of an error.
fs::path temp_path_for(const fs::path& target) {
  return target.parent_path() / base::temp_name_for(utf8_lossy(last_normal_name(target).value_or(std::string())));
}

Status write_atomic(const fs::path& target, std::string_view bytes) {
  return write_file(target, bytes, false);
}

Status write_atomic(const fs::path& target, std::span<const std::uint8_t> bytes) {
  return write_file(target, as_chars(bytes), false);
}

Status write_cache_file(const fs::path& target, std::string_view bytes) {
  return write_file(target, bytes, false, false);
}

Result<std::optional<fs::path>> swap_cache_file(const fs::path& target, std::string_view bytes) {
  async::assert_blocking_allowed();
  auto swapped = base::write_swapping(target, bytes, {.sync = false, .temp = temp_path_for(target)});
  if (!swapped) return fail(file_error(swapped.error()));
  return std::move(*swapped);
}

Status write_private_file(const fs::path& target, std::string_view bytes) {
  return write_file(target, bytes, true);
}

Status write_private_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
  return write_file(target, as_chars(bytes), true);
}

// Calls `base::write_atomic` directly because the local `write_file` has no way to pass a mode.
Status write_file_with_mode(const fs::path& target, std::string_view bytes, std::optional<unsigned> mode) {
  async::assert_blocking_allowed();
  auto written = base::write_atomic(target, bytes, {.mode = mode, .temp = temp_path_for(target)});
  if (!written) return fail(file_error(written.error()));
  return {};
}

// An opening failure leaves `out.error` set, so the loop body doesn't run. A failure while
// advancing lands in the same field and ends the loop, with the entries read so far kept.
FolderListing list_folder(const fs::path& folder, EntryKinds kinds) {
  FolderListing out;
  fs::directory_iterator it(folder, out.error);
  for (const fs::directory_iterator end; !out.error && it != end; it.increment(out.error)) {
    if (kinds != EntryKinds::All) {
      std::error_code type_ec;
      const fs::file_type type = it->symlink_status(type_ec).type();
      // Skips this one entry without touching `out.error`: an unreadable type must not end the
      // listing.
      if (type_ec) continue;
      if (kinds == EntryKinds::Folders ? type != fs::file_type::directory : type != fs::file_type::regular) continue;
    }
    out.entries.push_back(*it);
  }
  return out;
}

std::vector<fs::path> folder_paths(const fs::path& folder, EntryKinds kinds) {
  std::vector<fs::path> out;
  // The range is a member of the returned temporary, which extends that temporary's life to the
  // end of the loop.
  for (fs::directory_entry& entry : list_folder(folder, kinds).entries) out.push_back(std::move(entry).path());
  return out;
}

// Looks no further than the first entry, so a large folder costs no more than a small one.
bool folder_has_entries(const fs::path& folder) {
  std::error_code ec;
  const fs::directory_iterator it(folder, ec);
  return !ec && it != fs::directory_iterator();
}

Result<std::string> create_unique_dir(const fs::path& parent, std::string_view name) {
  async::assert_blocking_allowed();
  // The name becomes one folder right below `parent`; a separator (or a NUL,
  // which would cut the path short) could make it reach elsewhere.
  if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return fail(CoreError::invalid_input(fmt::format("Unsafe path \"{}\".", name)));
  VARU_TRY_VOID(create_dirs(parent));
  // With "world" and "world-2" taken, two calls fail with EEXIST and the third makes "world-3". A
  // file or a link holding the name counts as taken too. The name ".." passes the check above, but
  // `mkdir` reports it as existing, so the next try is the ordinary name "..-2".
  for (std::uint64_t suffix = 1;; ++suffix) {
    std::string candidate = suffix == 1 ? std::string(name) : fmt::format("{}-{}", name, suffix);
    fs::path dir = parent / candidate;
    if (::mkdir(dir.c_str(), 0777) == 0) return candidate;
    // Any other error would repeat for every suffix, so going on would loop without end.
    if (errno != EEXIST) return fail(CoreError::io_errno(dir, errno));
  }
}

// Builds the result part by part from the text, so "a//./b" gives `root`/a/b.
Result<fs::path> checked_relative_path(const fs::path& root, std::string_view relative) {
  auto refuse = [&] { return fail(CoreError::invalid_input(fmt::format("Unsafe path \"{}\".", relative))); };
  if (relative.find('\\') != std::string_view::npos) return refuse();
  // A NUL would cut the path short when it is opened ("..\0x" opens "..").
  if (relative.find('\0') != std::string_view::npos) return refuse();
  if (relative.starts_with('/')) return refuse();

  fs::path out = root;
  bool named = false;
  std::string_view rest = relative;
  while (!rest.empty()) {
    std::size_t cut = rest.find('/');
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    // Empty parts come from doubled or trailing separators; neither they nor "." count as a name.
    if (part.empty() || part == ".") continue;
    // Refused even where it would stay inside, as in "a/../b": if `a` were a link, the system
    // would resolve ".." from where the link leads.
    if (part == "..") return refuse();
    // Appending an absolute path with `/=` would replace `root`. A part holds no "/", so this
    // can't happen here.
    out /= fs::path(std::string(part));
    named = true;
  }
  // Inputs such as "" or "./" would otherwise give back `root` itself.
  if (!named) return refuse();
  return out;
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  if (has_nul(path)) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Keeps the narrowing to 32 bits below exact.
  if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
                   static_cast<std::uint64_t>(st.st_size)};
}

namespace {

// `is_over_limit` recognises this message by its beginning and end, so the wording must change in
// both places together.
constexpr std::string_view kOverLimit = "larger than {} bytes";

CoreError not_regular(const fs::path& path) {
  return CoreError::io(path, IoSource(std::make_error_code(std::errc::invalid_argument), "not a regular file"));
}

}  // namespace

Result<base::UniqueFd> open_regular_file(const fs::path& path) {
  async::assert_blocking_allowed();
  if (has_nul(path)) return fail(nul_path_error(path));
  auto fd = base::open_regular_file(path.c_str());
  // `kNotRegularFile` shares the error slot with errno values, so it has to be picked out before
  // the rest is reported as a system error.
  if (!fd && fd.error() == base::kNotRegularFile) return fail(not_regular(path));
  if (!fd) return fail(CoreError::io_errno(path, fd.error()));
  return std::move(*fd);
}

// Both ways of copying advance the descriptors' own offsets. After a failure, bytes already copied
// stay in `out`, and the count of them is not returned.
std::expected<std::uint64_t, int> copy_remaining_bytes(int in, int out) {
  async::assert_blocking_allowed();
  std::uint64_t total = 0;
  bool kernel = true;
  std::vector<char> buf;
  for (;;) {
    ssize_t n = 0;
    if (kernel) {
      // Null offsets make the kernel use and move the files' current positions. Each call asks for
      // at most 1 GiB, so larger files take several rounds.
      n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
      // Before the first byte, a pair the kernel can't copy between falls
      // back to the buffer.
      if (n < 0 && total == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernel = false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno);
    } else {
      // Allocated on the first round of the fallback, so a copy done by the kernel doesn't pay for
      // the 1 MiB buffer.
      if (buf.empty()) buf.resize(std::size_t{1} << 20);
      n = ::read(in, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno);
      // A write may take fewer bytes than offered; the loop offers the remainder until the whole
      // block is out.
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::unexpected(errno);
        done += w;
      }
    }
    if (n == 0) return total;
    total += static_cast<std::uint64_t>(n);
  }
}

Result<std::string> read_whole_file(const fs::path& path, std::uint64_t limit) {
  const base::UniqueFd file = VARU_TRY(open_regular_file(path));
  const int fd = file.get();
  struct stat st {};
  // Asks the open descriptor, not the path, so the size belongs to the file being read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return fail(CoreError::io_errno(path, errno));
  const auto over = [&] {
    return CoreError::invalid_data(path_display(path), fmt::format(fmt::runtime(kOverLimit), limit));
  };
  // A file of exactly `limit` bytes passes; one byte more is refused before any content is read.
  if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(over());
  std::string out;
  // The size just saves reallocations. The loop reads until end of file, so a file that reports
  // size 0 but has content is still read.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_errno(path, errno));
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (out.size() + static_cast<std::size_t>(n) > limit) return fail(over());
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::optional<std::string>> read_file_if_present(const fs::path& path, std::uint64_t limit) {
  auto bytes = read_whole_file(path, limit);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // Just "no such file or directory" counts as absent; a folder at the path, a denied access or an
  // oversized file stays an error.
  if (is_not_found(bytes.error())) return std::optional<std::string>();
  return fail(std::move(bytes).error());
}

std::optional<std::string> read_file_or_warn(const fs::path& path, std::string_view log_target, std::uint64_t limit) {
  auto bytes = read_file_if_present(path, limit);
  // A missing file arrives here as a success holding an empty optional, so it returns nothing
  // without a warning.
  if (bytes) return std::move(*bytes);
  log::warn(log_target, "{} not read: {}", path_display(path), bytes.error().to_string());
  return std::nullopt;
}

bool is_not_found(const CoreError& error) {
  const auto* io = error.get<IoError>();
  return io && io->source.code == std::errc::no_such_file_or_directory;
}

bool is_over_limit(const CoreError& error) {
  const auto* bad = error.get<InvalidDataError>();
  return bad && bad->reason.starts_with("larger than ") && bad->reason.ends_with(" bytes");
}

}  // namespace varu::core
