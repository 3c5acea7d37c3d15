#include "core/util/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "base/regular_file.h"
#include "core/async/blocking.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/proc.h"
#include "core/util/real_path.h"
#include "core/util/temp_sweep.h"

namespace varu::core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_core::fs";
// How many links one write follows at most, as the kernel's own bound.
constexpr int kMaxLinks = 40;

int openat2_at(int dir_fd, const fs::path& relative, int flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = resolve;
  const char* name = relative.empty() ? "." : relative.c_str();
  for (int tries = 0;; ++tries) {
    const int fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, name, &how, sizeof how));
    // EAGAIN: a rename elsewhere raced a ".." step; the kernel asks for another try.
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR) || tries == 8) return fd;
  }
}

// A part of the way that leads out of the folder, or nowhere we may go.
bool leads_out(int err) { return err == EXDEV || err == ELOOP; }

CoreError file_error(const base::FileError& e) {
  return CoreError::io(e.path, e.detail.empty() ? IoSource(e.code) : IoSource(e.code, e.detail));
}

// `path` without its first parts `base` when it begins with them.
std::optional<fs::path> below(const fs::path& path, const fs::path& base) {
  if (!path_begins_with(path, base)) return std::nullopt;
  auto it = path.begin();
  for (auto b = base.begin(); b != base.end() && it != path.end(); ++b) {
    if (!b->empty()) ++it;
  }
  fs::path rest;
  for (; it != path.end(); ++it) {
    if (!it->empty()) rest /= *it;
  }
  return rest;
}

// Whether `entry` is an atomic write's temporary of `file`:
// ".{file}.{pid}-{n}.tmp".
bool is_write_temp_of(std::string_view entry, std::string_view file) {
  if (entry.size() < file.size() + 7 || !entry.starts_with('.') || !entry.ends_with(".tmp")) return false;
  if (entry.substr(1, file.size()) != file || entry[file.size() + 1] != '.') return false;
  const std::string_view stamp = entry.substr(file.size() + 2, entry.size() - file.size() - 6);
  return stamp.find('.') == std::string_view::npos && temp_name_owner(entry).has_value();
}

// A temporary name taken in a folder, removed there unless it was renamed
// into place.
class TempEntry {
 public:
  explicit TempEntry(int dir_fd) : dir_fd_(dir_fd) {}
  TempEntry(const TempEntry&) = delete;
  TempEntry& operator=(const TempEntry&) = delete;
  ~TempEntry() {
    if (!name.empty()) ::unlinkat(dir_fd_, name.c_str(), 0);
  }

  std::string name;

 private:
  int dir_fd_;
};

// Makes a new entry under a temporary name for `name` in `dir_fd` with
// `make` (given the name; false with errno set when it fails), another name
// taken while one is already there. False with errno set when none could be.
template <class Make>
bool make_temp_entry(TempEntry& temp, std::string_view name, const Make& make) {
  for (int tries = 0; tries < 16; ++tries) {
    std::string candidate = base::temp_name_for(name);
    if (make(candidate)) {
      temp.name = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

fs::path FolderHandle::Place::path(const FolderHandle& folder) const {
  return dir_relative.empty() ? folder.path() / name : folder.path() / dir_relative / name;
}

Result<FolderHandle> FolderHandle::open(const fs::path& folder) {
  async::assert_blocking_allowed();
  base::UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(CoreError::io_errno(folder, errno));
  return FolderHandle(folder, canonical_or_given(folder), std::move(fd));
}

Result<FolderHandle> FolderHandle::open_made(const fs::path& folder) {
  async::assert_blocking_allowed();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(CoreError::io(folder, ec));
  return open(folder);
}

base::UniqueFd FolderHandle::open_beneath(const fs::path& relative, int flags) const {
  return base::UniqueFd(openat2_at(fd_.get(), relative, flags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS));
}

base::UniqueFd FolderHandle::open_beneath_no_links(const fs::path& relative, int flags) const {
  return base::UniqueFd(
      openat2_at(fd_.get(), relative, flags, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
}

Result<std::optional<base::UniqueFd>> FolderHandle::open_folder(const fs::path& relative, bool make) const {
  if (base::UniqueFd dir = open_beneath(relative, O_PATH | O_DIRECTORY)) return dir;
  if (leads_out(errno)) return std::nullopt;
  if (errno != ENOENT || !make) return fail(CoreError::io_errno(path_ / relative, errno));
  // One part at a time: each is made in the folder above it, once that one
  // is open beneath, and then opened beneath itself.
  base::UniqueFd dir = open_beneath({}, O_PATH | O_DIRECTORY);
  if (!dir) return fail(CoreError::io_errno(path_, errno));
  fs::path prefix;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    prefix /= part;
    for (int tries = 0;; ++tries) {
      if (base::UniqueFd next = open_beneath(prefix, O_PATH | O_DIRECTORY)) {
        dir = std::move(next);
        break;
      }
      if (leads_out(errno)) return std::nullopt;
      if (errno != ENOENT || tries == 2) return fail(CoreError::io_errno(path_ / prefix, errno));
      if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return fail(CoreError::io_errno(path_ / prefix, errno));
    }
  }
  return dir;
}

std::optional<fs::path> FolderHandle::link_target(const Place& place) const {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(place.dir.get(), place.name.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  const fs::path to(target);
  // A relative link is resolved from where it lies, by the kernel (its ".."
  // physical); an absolute one only when it names a place in the folder.
  if (to.is_relative()) return place.dir_relative / to;
  for (const fs::path& root : {real_, path_.lexically_normal()}) {
    if (auto rest = below(to, root)) return rest->empty() ? std::nullopt : rest;
  }
  return std::nullopt;
}

Result<std::optional<FolderHandle::Place>> FolderHandle::find(const fs::path& relative, Find how) const {
  async::assert_blocking_allowed();
  const std::string name = relative.filename().string();
  if (name.empty() || name == "." || name == "..") return fail(CoreError::io_errno(path_ / relative, EISDIR));
  auto dir = VARU_TRY(open_folder(relative.parent_path(), how.make_folders));
  if (!dir) return std::nullopt;
  Place place{.dir = std::move(*dir), .dir_relative = relative.parent_path(), .name = name, .existing = {}};
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::fstatat(place.dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(CoreError::io_errno(place.path(*this), errno));
      if (hops > 0) return std::nullopt;  // a link to nothing
      return place;
    }
    if (!how.follow_link || !S_ISLNK(st.st_mode)) {
      place.existing = st;
      return place;
    }
    if (hops == kMaxLinks) return std::nullopt;
    const auto next = link_target(place);
    if (!next) return std::nullopt;
    const std::string next_name = next->filename().string();
    if (next_name.empty() || next_name == "." || next_name == "..") return std::nullopt;
    base::UniqueFd next_dir = open_beneath(next->parent_path(), O_PATH | O_DIRECTORY);
    if (!next_dir) {
      if (leads_out(errno) || errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      return fail(CoreError::io_errno(path_ / next->parent_path(), errno));
    }
    place = Place{.dir = std::move(next_dir), .dir_relative = next->parent_path(), .name = next_name, .existing = {}};
  }
}

Status FolderHandle::write_at(const Place& place, std::string_view bytes, const base::AtomicWrite& how) const {
  async::assert_blocking_allowed();
  const fs::path dir_path = place.dir_relative.empty() ? path_ : path_ / place.dir_relative;
  auto written = base::write_atomic_at(place.dir.get(), dir_path, place.name, bytes, how);
  if (!written) return fail(file_error(written.error()));
  return {};
}

Result<bool> FolderHandle::write_private(const fs::path& relative, std::string_view bytes) const {
  const auto place = VARU_TRY(find(relative, {.follow_link = true, .make_folders = true}));
  if (!place) return false;
  VARU_TRY_VOID(write_at(*place, bytes, {.owner_only = true}));
  return true;
}

Result<bool> FolderHandle::write(const fs::path& relative, std::string_view bytes) const {
  const auto place = VARU_TRY(find(relative, {.follow_link = true, .make_folders = true}));
  if (!place) return false;
  VARU_TRY_VOID(write_at(*place, bytes));
  return true;
}

Result<bool> FolderHandle::place_file(const fs::path& relative, const fs::path& source, PlaceFile how) const {
  async::assert_blocking_allowed();
  auto from = base::open_regular_file(source.c_str());
  struct stat from_st {};
  if (from && ::fstat(from->get(), &from_st) != 0) from = std::unexpected(errno);
  if (!from) {
    const bool irregular = from.error() == base::kNotRegularFile;
    const std::error_code code = irregular ? std::make_error_code(std::errc::invalid_argument)
                                           : std::error_code(from.error(), std::generic_category());
    const std::string why = irregular ? "not a regular file" : code.message();
    return fail(
        CoreError::io(path_ / relative, IoSource(code, fmt::format("{} can't be read: {}", source.string(), why))));
  }
  const auto place = VARU_TRY(find(relative, {.make_folders = true}));
  if (!place) return false;
  const fs::path shown = place->path(*this);
  const int dir = place->dir.get();
  TempEntry temp(dir);
  // The very file opened above is linked, through its descriptor.
  const std::string opened = fmt::format("/proc/self/fd/{}", from->get());
  const bool linked = how.link && make_temp_entry(temp, place->name, [&](const std::string& name) {
                        return ::linkat(AT_FDCWD, opened.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
                      });
  if (!linked) {
    // Any link refused (another device, a file system without links): a
    // copy. A new one is made with its final mode (0666 less the umask);
    // one over a file is owner-only until it is given that file's mode, so
    // it is never readable wider than the file it becomes.
    const bool keep_mode = place->existing && S_ISREG(place->existing->st_mode);
    base::UniqueFd out;
    const bool made = make_temp_entry(temp, place->name, [&](const std::string& name) {
      out.reset(
          ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, keep_mode ? 0600 : 0666));
      return static_cast<bool>(out);
    });
    if (!made) return fail(CoreError::io_errno(shown, errno));
    if (auto copied = copy_remaining_bytes(from->get(), out.get()); !copied)
      return fail(CoreError::io_errno(shown, copied.error()));
    if (keep_mode && ::fchmod(out.get(), place->existing->st_mode & 0777) != 0)
      return fail(CoreError::io_errno(shown, errno));
    if (const int err = out.close(); err != 0 && err != EINTR) return fail(CoreError::io_errno(shown, err));
  }
  if (::renameat(dir, temp.name.c_str(), dir, place->name.c_str()) != 0) return fail(CoreError::io_errno(shown, errno));
  // A rename between two names of one file does nothing: when the name
  // already was the source's, the temporary stays to be removed.
  struct stat left {};
  const bool same_file = linked && ::fstatat(dir, temp.name.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
                         left.st_ino == from_st.st_ino && left.st_dev == from_st.st_dev;
  if (!same_file) temp.name.clear();
  return true;
}

Result<std::optional<base::UniqueFd>> FolderHandle::open_file(const fs::path& relative, int flags) const {
  const auto place = VARU_TRY(find(relative, {.follow_link = true}));
  if (!place) return std::nullopt;
  if (!place->existing) return fail(CoreError::io_errno(place->path(*this), ENOENT));
  base::UniqueFd file(::openat(place->dir.get(), place->name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) return fail(CoreError::io_errno(place->path(*this), errno));
  return file;
}

std::optional<std::string> FolderHandle::way_out(const fs::path& relative) const {
  fs::path prefix;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    prefix /= part;
    if (open_beneath(prefix, O_PATH)) continue;
    if (leads_out(errno)) return prefix.generic_string();
    return std::nullopt;
  }
  return std::nullopt;
}

std::size_t FolderHandle::sweep_write_temps(const fs::path& relative, std::span<const std::string_view> files) const {
  async::assert_blocking_allowed();
  base::UniqueFd dir = open_beneath_no_links(relative, O_RDONLY | O_DIRECTORY);
  if (!dir) return 0;
  DIR* listing = ::fdopendir(dir.get());
  if (!listing) return 0;
  dir.release();  // the listing's now
  const int dir_fd = ::dirfd(listing);
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view name = e->d_name;
    bool of_ours = false;
    for (std::string_view file : files) of_ours = of_ours || is_write_temp_of(name, file);
    if (!of_ours) continue;
    // A write's temporary is a regular file: a folder or a link of that
    // shape is someone else's.
    struct stat st {};
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!proc::process_alive(*temp_name_owner(name))) stale.emplace_back(name);
  }
  std::size_t removed = 0;
  const fs::path shown = relative.empty() ? path_ : path_ / relative;
  for (const std::string& name : stale) {
    // By name in that very folder; a folder made under the name since is refused.
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) {
      ++removed;
    } else if (errno != ENOENT) {
      log::warn(kTarget, "couldn't remove the stale temporary {}: {}", (shown / name).string(),
                std::error_code(errno, std::system_category()).message());
    }
  }
  ::closedir(listing);
  if (removed > 0) log::info(kTarget, "removed {} stale temporary names in {}", removed, shown.string());
  return removed;
}

}  // namespace varu::core
