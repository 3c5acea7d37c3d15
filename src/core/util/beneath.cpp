#include "core/util/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <system_error>
#include <vector>

#include "base/regular_file.h"
#include "core/async/blocking.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/real_path.h"

namespace varu::core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_core::fs";
// How many links one write follows at most, as the kernel's own bound.
constexpr int kMaxLinks = 40;

// Whether openat2 may be asked: unknown until it first answers, then
// known for the process (a kernel before it, or a filter refusing it, stays
// so).
enum class Openat2 { Unknown, Works, Refused };
std::atomic<Openat2> openat2_state{Openat2::Unknown};
std::atomic<int> walk_forced{0};

// How an old kernel or a filter refuses openat2 itself: missing, not
// allowed, or its `open_how` not understood.
bool refusal(int err) { return err == ENOSYS || err == EPERM || err == E2BIG || err == EINVAL; }

int openat2_call(int dir_fd, const char* name, int flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = resolve;
  for (int tries = 0;; ++tries) {
    const int fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, name, &how, sizeof how));
    // EAGAIN: a rename elsewhere raced a ".." step; the kernel asks for another try.
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR) || tries == 8) return fd;
  }
}

// Whether a failure of openat2 with `err` means openat2 itself is refused
// here: asked once, by opening the folder `dir_fd` itself, which can't fail
// otherwise; said once in the log.
bool openat2_refused(int dir_fd, int err) {
  if (!refusal(err)) return false;
  Openat2 state = openat2_state.load();
  if (state != Openat2::Unknown) return state == Openat2::Refused;
  const int probe = openat2_call(dir_fd, ".", O_PATH, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  const int probe_err = errno;
  if (probe >= 0) ::close(probe);
  const Openat2 found = probe < 0 && refusal(probe_err) ? Openat2::Refused : Openat2::Works;
  if (openat2_state.compare_exchange_strong(state, found) && found == Openat2::Refused) {
    log::warn(kTarget, "openat2 is refused here ({}): paths beneath a held folder are resolved part by part instead",
              std::error_code(probe_err, std::system_category()).message());
  }
  return openat2_state.load() == Openat2::Refused;
}

// The parts of a "/"-separated path, empty ones and "." left out; whether
// it ends in "/" (its last part must then be a folder).
struct Parts {
  std::deque<std::string> names;
  bool trailing_slash = false;
};

Parts split(std::string_view text) {
  Parts parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('/', at), text.size());
    const std::string_view part = text.substr(at, end - at);
    if (!part.empty() && part != ".") parts.names.emplace_back(part);
    at = end + 1;
  }
  parts.trailing_slash = !text.empty() && (text.back() == '/' || text.ends_with("/.") || text == ".");
  return parts;
}

// `relative` opened beneath `root_fd` as openat2 with RESOLVE_BENEATH |
// RESOLVE_NO_MAGICLINKS (and RESOLVE_NO_SYMLINKS with `no_links`) opens it,
// resolved one part at a time: each part opened `O_PATH | O_NOFOLLOW` in the
// folder held before it, a link read and its target put in its place (an
// absolute one leads out), ".." taken from the walk's own stack of held
// folders, never from the file system, so that nothing renamed or swapped
// meanwhile leads above `root_fd`. The last part is opened with `flags`,
// never following a link there itself; one swapped in or out between the
// look at it and its open is looked at again, so the answer is the one
// openat2 gives for what stands there. -1 with errno set as openat2 sets
// it.
int walk_beneath(int root_fd, std::string_view relative, int flags, bool no_links) {
  if (relative.starts_with('/')) {
    errno = EXDEV;
    return -1;
  }
  Parts todo = split(relative);
  std::vector<base::UniqueFd> held;  // the folders below `root_fd` walked into
  const auto here = [&] { return held.empty() ? root_fd : held.back().get(); };
  const bool follow_last = (flags & O_NOFOLLOW) == 0 || todo.trailing_slash;
  int links = 0;
  // A link at `fd` (open `O_PATH | O_NOFOLLOW`) whose target takes its
  // place in what is left to walk; false with errno set when it may not.
  const auto expand_link = [&](int fd) {
    if (no_links || ++links > kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
    if (n < 0) return false;
    if (n == 0 || static_cast<std::size_t>(n) >= target.size()) {
      errno = n == 0 ? ENOENT : ENAMETOOLONG;
      return false;
    }
    target.resize(static_cast<std::size_t>(n));
    if (target.starts_with('/')) {
      errno = EXDEV;
      return false;
    }
    Parts inner = split(target);
    if (todo.names.empty()) todo.trailing_slash = todo.trailing_slash || inner.trailing_slash;
    todo.names.insert(todo.names.begin(), inner.names.begin(), inner.names.end());
    return true;
  };
  // The last part opened by name with the caller's flags, never following
  // a link there itself: a link not followed is refused or, `O_PATH`,
  // opened as itself. When a link to follow was put at the name since it
  // was looked at (or the open met one that is gone again), -1 with
  // `relink` set: the walk looks at the name again and goes on through the
  // link, as openat2 would have followed it, so a swap is answered as the
  // link it put there (EXDEV for one out), never as the kind it replaced.
  bool relink = false;
  const auto open_last = [&](const std::string& name) {
    relink = false;
    const int fd = ::openat(here(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (!follow_last) return fd;
    const int err = errno;
    struct stat now {};
    const bool again = fd >= 0
                           ? ::fstat(fd, &now) == 0 && S_ISLNK(now.st_mode)
                           : ::fstatat(here(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 (S_ISLNK(now.st_mode) || ((err == ENOTDIR || err == ELOOP) && S_ISDIR(now.st_mode)));
    if (!again) {
      errno = err;
      return fd;
    }
    if (fd >= 0) ::close(fd);
    relink = true;
    return -1;
  };
  // The part `name` looked at again from the top of the loop, once more
  // counted as a link; false with errno set past the bound.
  const auto look_again = [&](const std::string& name) {
    if (++links > kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    todo.names.push_front(name);
    return true;
  };
  while (!todo.names.empty()) {
    const std::string name = std::move(todo.names.front());
    todo.names.pop_front();
    const bool last = todo.names.empty();
    if (name == "..") {
      if (held.empty()) {
        errno = EXDEV;
        return -1;
      }
      held.pop_back();
      continue;
    }
    base::UniqueFd part(::openat(here(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!part) {
      if (!last || errno != ENOENT) return -1;
      // A missing last part is the caller's to make (O_CREAT) or to be told of.
      const int fd = open_last(name);
      if (!relink) return fd;
      if (!look_again(name)) return -1;
      continue;
    }
    struct stat st {};
    if (::fstat(part.get(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
      if (!expand_link(part.get())) return -1;
      if (todo.names.empty()) return ::openat(here(), ".", flags | O_CLOEXEC);  // a link to "."
      continue;
    }
    if (last) {
      if (todo.trailing_slash && !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
      const int fd = open_last(name);
      if (!relink) return fd;
      if (!look_again(name)) return -1;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    held.push_back(std::move(part));
  }
  // The path named a folder walked to ("", ".", "a/.."): opened itself.
  return ::openat(here(), ".", flags | O_CLOEXEC);
}

int open_beneath_at(int dir_fd, const fs::path& relative, int flags, bool no_links) {
  const std::uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (no_links ? RESOLVE_NO_SYMLINKS : 0);
  if (walk_forced.load() == 0 && openat2_state.load() != Openat2::Refused) {
    const int fd = openat2_call(dir_fd, relative.empty() ? "." : relative.c_str(), flags, resolve);
    if (fd >= 0) {
      Openat2 unknown = Openat2::Unknown;
      openat2_state.compare_exchange_strong(unknown, Openat2::Works);
      return fd;
    }
    const int err = errno;
    if (!openat2_refused(dir_fd, err)) {
      errno = err;
      return -1;
    }
  }
  return walk_beneath(dir_fd, relative.native(), flags, no_links);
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
  return base::UniqueFd(open_beneath_at(fd_.get(), relative, flags, false));
}

base::UniqueFd FolderHandle::open_beneath_no_links(const fs::path& relative, int flags) const {
  return base::UniqueFd(open_beneath_at(fd_.get(), relative, flags, true));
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

namespace testing {

ForceBeneathWalk::ForceBeneathWalk() { walk_forced.fetch_add(1); }
ForceBeneathWalk::~ForceBeneathWalk() { walk_forced.fetch_sub(1); }

}  // namespace testing
}  // namespace varu::core
