// The held folder's acts on whole trees: listing, removing, renaming and
// copying in and out. Each folder on the way is reached beneath the held
// one with no link at any part, and every entry below is handled by name
// in its own folder held open, so no link met on the way is ever followed.
// A folder on another mount than the held one (another file system, or a
// bind mount of the same one) is never removed from or copied: the act
// stops there, the folder left whole, and says so by its name.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <expected>
#include <utility>

#include <fmt/format.h>

#include "core/async/blocking.h"
#include "core/util/beneath.h"
#include "core/util/fs.h"
#include "core/util/mount_id.h"

namespace varu::core {
namespace fs = std::filesystem;

namespace {

// A part of the way that leads out of the folder, or is a link.
bool leads_out(int err) { return err == EXDEV || err == ELOOP; }

// `relative` without its empty and "." parts; nothing when it is absolute
// or has a ".." part, which count as leading out.
std::optional<fs::path> clean(const fs::path& relative) {
  if (relative.has_root_path()) return std::nullopt;
  fs::path out;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out /= part;
  }
  return out;
}

fs::path shown(const fs::path& base, const fs::path& relative) { return relative.empty() ? base : base / relative; }

Status fail_errno(const fs::path& path, int err) { return fail(CoreError::io_errno(path, err)); }

// The mount the held folder lies on; nothing when it can't be told, and
// then no folder counts as on another.
using Mount = std::optional<MountIdentity>;

// Whether the open folder `dir` lies on another mount than `mount`.
bool off_mount(int dir, const Mount& mount) {
  if (!mount) return false;
  const auto here = mount_identity(dir);
  return here && !same_mount(*here, *mount);
}

// The folder `relative` held open (readable) beneath `folder` with no link
// at any part, its missing folders made one at a time in the folder above
// when `make`. An invalid handle with errno set when it can't be.
base::UniqueFd hold_folder(const FolderHandle& folder, const fs::path& relative, bool make) {
  base::UniqueFd dir = folder.open_beneath_no_links(relative, O_RDONLY | O_DIRECTORY);
  if (dir || !make || errno != ENOENT) return dir;
  dir = folder.open_beneath_no_links({}, O_RDONLY | O_DIRECTORY);
  if (!dir) return dir;
  fs::path prefix;
  for (const fs::path& part : relative) {
    prefix /= part;
    for (int tries = 0;; ++tries) {
      if (base::UniqueFd next = folder.open_beneath_no_links(prefix, O_RDONLY | O_DIRECTORY)) {
        dir = std::move(next);
        break;
      }
      if (errno != ENOENT || tries == 2) return {};
      if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return {};
    }
  }
  return dir;
}

// The entries of the open folder `dir` (not taken over), as lstat gives
// them; an entry gone meanwhile is left out. The errno otherwise.
std::expected<std::vector<FolderHandle::Entry>, int> entries_of(int dir) {
  base::UniqueFd own(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return std::unexpected(errno);
  DIR* listing = ::fdopendir(own.get());
  if (!listing) return std::unexpected(errno);
  own.release();  // the listing's now
  std::vector<FolderHandle::Entry> out;
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(listing);
    if (!e) {
      err = errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      err = errno;
      break;
    }
    out.push_back({.name = std::string(name), .st = st});
  }
  ::closedir(listing);
  if (err != 0) return std::unexpected(err);
  return out;
}

// How a removal goes: the mount it stays on, and the held folder's path for
// the refusal of a folder on another.
struct Removal {
  Mount mount;
  fs::path within;
};

Status remove_entry(int parent, const std::string& name, bool is_folder, const fs::path& where, const Removal& how);

// Removes every entry of the open folder `dir` (shown as `where`).
Status empty_folder(int dir, const fs::path& where, const Removal& how) {
  auto entries = entries_of(dir);
  if (!entries) return fail_errno(where, entries.error());
  for (const auto& e : *entries) VARU_TRY_VOID(remove_entry(dir, e.name, S_ISDIR(e.st.st_mode), where / e.name, how));
  return {};
}

// Removes `name` in the open folder `parent` as itself; a folder is first
// emptied, opened by that name with no link followed. What stands at the
// name may have changed since it was listed: a link or file that took a
// folder's place is removed as itself, never followed. A folder on another
// mount stops the removal, nothing in it removed.
Status remove_entry(int parent, const std::string& name, bool is_folder, const fs::path& where, const Removal& how) {
  if (!is_folder) {
    if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    if (errno != EISDIR) return fail_errno(where, errno);
  }
  for (int tries = 0;; ++tries) {
    base::UniqueFd sub(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) {
      if (errno == ENOENT) return {};
      if (errno != ELOOP && errno != ENOTDIR) return fail_errno(where, errno);
      if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
      return fail_errno(where, errno);
    }
    if (off_mount(sub.get(), how.mount)) return fail(mount_inside_error(where, how.within));
    VARU_TRY_VOID(empty_folder(sub.get(), where, how));
    sub.reset();
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
    // Something was put in it meanwhile: emptied again, a few times.
    if (errno != ENOTEMPTY || tries == 3) return fail_errno(where, errno);
  }
}

// Gives the open file or folder `fd` the mode and times of `st`.
Status take_mode_and_times(int fd, const struct stat& st, const fs::path& shown_as) {
  if (::fchmod(fd, st.st_mode & 07777) != 0) return fail_errno(shown_as, errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(fd, times) != 0) return fail_errno(shown_as, errno);
  return {};
}

// How a tree is copied: every name made new (`exclusive`), the names left
// out at every level, the mount a copy out stays on (the held folder's)
// with that folder's path for its refusal, and the bytes copied so far.
struct Copy {
  bool exclusive = false;
  std::span<const std::string_view> left_out;
  Mount mount;
  fs::path within;
  std::uint64_t bytes = 0;
};

// Copies the open regular file `in` (of `st`) to `name` in the open folder
// `dir`: a new file when `exclusive` (an existing name refused), else one
// written over (a link at the name refused, never written through). Gives
// the bytes copied.
Result<std::uint64_t> copy_file(int in, const struct stat& st, int dir, const std::string& name, bool exclusive,
                                const fs::path& shown_as) {
  base::UniqueFd out(
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), 0600));
  if (!out) return fail(CoreError::io_errno(shown_as, errno));
  const auto copied = copy_remaining_bytes(in, out.get());
  if (!copied) return fail(CoreError::io_errno(shown_as, copied.error()));
  VARU_TRY_VOID(take_mode_and_times(out.get(), st, shown_as));
  if (const int err = out.close(); err != 0 && err != EINTR) return fail(CoreError::io_errno(shown_as, err));
  return *copied;
}

// Makes the link `name` in the open folder `from` again as `name` in the
// open folder `to`: the same text, never followed, with its times. A name
// taken is refused when `exclusive`, else what stands there (not a folder)
// gives way. A link gone meanwhile is left out.
Status copy_link(int from, int to, const std::string& name, const struct stat& st, bool exclusive,
                 const fs::path& shown_from, const fs::path& shown_as) {
  char target[PATH_MAX + 1];
  const ssize_t n = ::readlinkat(from, name.c_str(), target, sizeof target);
  if (n < 0) {
    if (errno == ENOENT || errno == EINVAL) return {};  // gone, or no longer a link
    return fail_errno(shown_from, errno);
  }
  if (static_cast<std::size_t>(n) >= sizeof target) return fail_errno(shown_from, ENAMETOOLONG);
  target[n] = '\0';
  if (::symlinkat(target, to, name.c_str()) != 0) {
    if (errno != EEXIST || exclusive) return fail_errno(shown_as, errno);
    if (::unlinkat(to, name.c_str(), 0) != 0 || ::symlinkat(target, to, name.c_str()) != 0)
      return fail_errno(shown_as, errno);
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(to, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno(shown_as, errno);
  return {};
}

// Copies the folders, regular files and links of the open folder `from`
// into the open folder `to` (shown as `shown_to`), each opened by name with
// no link followed, a link made again as a link; other kinds are left out,
// as is an entry that changed kind since it was listed, and the names of
// `how.left_out`. The entries are taken in the order of their inodes, as cp
// does: the reads of a tree no longer in memory don't seek back and forth.
Status copy_folder(int from, int to, const fs::path& shown_from, const fs::path& shown_to, Copy& how) {
  auto entries = entries_of(from);
  if (!entries) return fail_errno(shown_from, entries.error());
  std::ranges::sort(*entries, {}, [](const FolderHandle::Entry& e) { return e.st.st_ino; });
  const bool exclusive = how.exclusive;
  for (const auto& e : *entries) {
    if (std::ranges::find(how.left_out, e.name) != how.left_out.end()) continue;
    const char* name = e.name.c_str();
    const fs::path target = shown_to / e.name;
    if (S_ISLNK(e.st.st_mode)) {
      VARU_TRY_VOID(copy_link(from, to, e.name, e.st, exclusive, shown_from / e.name, target));
    } else if (S_ISDIR(e.st.st_mode)) {
      base::UniqueFd sub(::openat(from, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
        return fail_errno(shown_from / e.name, errno);
      }
      if (off_mount(sub.get(), how.mount)) return fail(mount_inside_error(shown_from / e.name, how.within));
      struct stat st {};
      if (::fstat(sub.get(), &st) != 0) return fail_errno(shown_from / e.name, errno);
      if (::mkdirat(to, name, 0700) != 0 && (exclusive || errno != EEXIST)) return fail_errno(target, errno);
      base::UniqueFd made(::openat(to, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!made) return fail_errno(target, errno);
      VARU_TRY_VOID(copy_folder(sub.get(), made.get(), shown_from / e.name, target, how));
      // Its own mode and times once it is filled (the filling changes them).
      VARU_TRY_VOID(take_mode_and_times(made.get(), st, target));
    } else if (S_ISREG(e.st.st_mode)) {
      base::UniqueFd in(::openat(from, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!in) {
        if (errno == ENOENT || errno == ELOOP) continue;
        return fail_errno(shown_from / e.name, errno);
      }
      struct stat st {};
      if (::fstat(in.get(), &st) != 0) return fail_errno(shown_from / e.name, errno);
      if (!S_ISREG(st.st_mode)) continue;
      how.bytes += VARU_TRY(copy_file(in.get(), st, to, e.name, exclusive, target));
    }
  }
  return {};
}

// The first folder at or below the open folder `dir` (shown as `where`)
// on another mount than `mount`, each opened by name with no link followed.
std::expected<std::optional<fs::path>, int> first_off_mount(int dir, const fs::path& where, const Mount& mount) {
  if (off_mount(dir, mount)) return where;
  auto entries = entries_of(dir);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    if (!S_ISDIR(e.st.st_mode)) continue;
    base::UniqueFd sub(::openat(dir, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) {
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;  // changed since it was listed
      return std::unexpected(errno);
    }
    auto found = first_off_mount(sub.get(), where / e.name, mount);
    if (!found || *found) return found;
  }
  return std::nullopt;
}

}  // namespace

CoreError mount_inside_error(const fs::path& folder, const fs::path& within) {
  return CoreError::area("mount_inside",
                         fmt::format("{} is another file system mounted inside {}, so the launcher left it as it is: "
                                     "unmount it first, then try again.",
                                     folder.string(), within.string()),
                         {{"folder", folder.string()}, {"within", within.string()}});
}

Result<std::optional<fs::path>> FolderHandle::mount_inside(const fs::path& relative) const {
  async::assert_blocking_allowed();
  const auto path = clean(relative);
  if (!path) return std::nullopt;
  base::UniqueFd dir = open_beneath_no_links(*path, O_RDONLY | O_DIRECTORY);
  if (!dir) {
    if (leads_out(errno) || errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return fail(CoreError::io_errno(shown(path_, *path), errno));
  }
  auto found = first_off_mount(dir.get(), *path, mount_identity(fd()));
  if (!found) return fail(CoreError::io_errno(shown(path_, *path), found.error()));
  return *found;
}

Result<std::optional<std::vector<FolderHandle::Entry>>> FolderHandle::list(const fs::path& relative) const {
  async::assert_blocking_allowed();
  const auto path = clean(relative);
  if (!path) return std::nullopt;
  base::UniqueFd dir = open_beneath_no_links(*path, O_RDONLY | O_DIRECTORY);
  if (!dir) {
    if (leads_out(errno)) return std::nullopt;
    return fail(CoreError::io_errno(shown(path_, *path), errno));
  }
  auto entries = entries_of(dir.get());
  if (!entries) return fail(CoreError::io_errno(shown(path_, *path), entries.error()));
  return std::move(*entries);
}

Result<bool> FolderHandle::remove(const fs::path& relative, bool recursive) const {
  async::assert_blocking_allowed();
  const auto path = clean(relative);
  if (!path) return false;
  if (path->empty()) return fail(CoreError::io_errno(path_, EISDIR));
  const fs::path where = path_ / *path;
  base::UniqueFd parent = open_beneath_no_links(path->parent_path(), O_RDONLY | O_DIRECTORY);
  if (!parent) {
    if (leads_out(errno)) return false;
    if (errno == ENOENT) return true;
    return fail(CoreError::io_errno(shown(path_, path->parent_path()), errno));
  }
  const std::string name = path->filename().string();
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    return fail(CoreError::io_errno(where, errno));
  }
  if (S_ISDIR(st.st_mode) && !recursive) {
    if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    return fail(CoreError::io_errno(where, errno));
  }
  VARU_TRY_VOID(remove_entry(parent.get(), name, S_ISDIR(st.st_mode), where, {mount_identity(fd()), path_}));
  return true;
}

Result<bool> FolderHandle::rename(const fs::path& from, const fs::path& to, bool replace) const {
  async::assert_blocking_allowed();
  const auto source = clean(from);
  const auto target = clean(to);
  if (!source || !target) return false;
  if (source->empty()) return fail(CoreError::io_errno(path_, EBUSY));
  if (target->empty()) return fail(CoreError::io_errno(path_, EEXIST));
  base::UniqueFd from_dir = open_beneath_no_links(source->parent_path(), O_PATH | O_DIRECTORY);
  if (!from_dir) {
    if (leads_out(errno)) return false;
    return fail(CoreError::io_errno(path_ / *source, errno));
  }
  base::UniqueFd to_dir = open_beneath_no_links(target->parent_path(), O_PATH | O_DIRECTORY);
  if (!to_dir) {
    if (leads_out(errno)) return false;
    return fail(CoreError::io_errno(path_ / *target, errno));
  }
  if (::renameat2(from_dir.get(), source->filename().c_str(), to_dir.get(), target->filename().c_str(),
                  replace ? 0 : RENAME_NOREPLACE) != 0) {
    const int err = errno;
    return fail(CoreError::io_errno(err == EEXIST || err == ENOTEMPTY ? path_ / *target : path_ / *source, err));
  }
  return true;
}

Result<std::optional<std::uint64_t>> FolderHandle::copy_tree_out(const fs::path& relative, const fs::path& destination,
                                                                 CopyOut how) const {
  async::assert_blocking_allowed();
  const auto path = clean(relative);
  if (!path) return std::nullopt;
  const fs::path where = shown(path_, *path);
  base::UniqueFd parent;
  std::string name = ".";
  if (path->empty()) {
    parent = open_beneath_no_links({}, O_RDONLY | O_DIRECTORY);
  } else {
    parent = open_beneath_no_links(path->parent_path(), O_RDONLY | O_DIRECTORY);
    name = path->filename().string();
  }
  if (!parent) {
    if (leads_out(errno)) return std::nullopt;
    return fail(CoreError::io_errno(where, errno));
  }
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(CoreError::io_errno(where, errno));
  if (S_ISLNK(st.st_mode)) return std::nullopt;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return fail(CoreError::io_errno(where, EINVAL));
  const bool folder = S_ISDIR(st.st_mode);
  base::UniqueFd in(
      ::openat(parent.get(), name.c_str(), (folder ? O_DIRECTORY : O_NONBLOCK) | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) {
    if (errno == ELOOP) return std::nullopt;
    return fail(CoreError::io_errno(where, errno));
  }
  if (::fstat(in.get(), &st) != 0) return fail(CoreError::io_errno(where, errno));
  if (folder != S_ISDIR(st.st_mode) || (!folder && !S_ISREG(st.st_mode)))
    return fail(CoreError::io_errno(where, EINVAL));  // swapped meanwhile
  Copy copy{.exclusive = false, .left_out = how.left_out, .mount = mount_identity(fd()), .within = path_};
  if (folder && off_mount(in.get(), copy.mount)) return fail(mount_inside_error(where, path_));

  std::error_code ec;
  fs::create_directories(folder ? destination : destination.parent_path(), ec);
  if (ec) return fail(CoreError::io(destination, ec));
  if (folder) {
    base::UniqueFd out(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!out) return fail(CoreError::io_errno(destination, errno));
    VARU_TRY_VOID(copy_folder(in.get(), out.get(), where, destination, copy));
    VARU_TRY_VOID(take_mode_and_times(out.get(), st, destination));
  } else {
    const fs::path dir = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    base::UniqueFd out_dir(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out_dir) return fail(CoreError::io_errno(dir, errno));
    copy.bytes += VARU_TRY(copy_file(in.get(), st, out_dir.get(), destination.filename().string(), false, destination));
  }
  return copy.bytes;
}

Result<bool> FolderHandle::copy_tree_in(const fs::path& source, const fs::path& relative) const {
  async::assert_blocking_allowed();
  const auto path = clean(relative);
  if (!path) return false;
  if (path->empty()) return fail(CoreError::io_errno(path_, EEXIST));
  const fs::path where = path_ / *path;
  base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return fail(CoreError::io_errno(source, errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(CoreError::io_errno(source, errno));
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return fail(CoreError::io_errno(source, EINVAL));

  base::UniqueFd parent = hold_folder(*this, path->parent_path(), true);
  if (!parent) {
    if (leads_out(errno)) return false;
    return fail(CoreError::io_errno(shown(path_, path->parent_path()), errno));
  }
  const std::string name = path->filename().string();
  if (!S_ISDIR(st.st_mode)) {
    VARU_TRY(copy_file(in.get(), st, parent.get(), name, true, where));
    return true;
  }
  if (::mkdirat(parent.get(), name.c_str(), 0700) != 0) return fail(CoreError::io_errno(where, errno));
  auto filled = [&]() -> Status {
    base::UniqueFd made(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made) return fail_errno(where, errno);
    Copy copy{.exclusive = true};
    VARU_TRY_VOID(copy_folder(in.get(), made.get(), source, where, copy));
    return take_mode_and_times(made.get(), st, where);
  }();
  if (!filled) {
    // Nothing half copied is left behind; the first error is the one said.
    (void)remove_entry(parent.get(), name, true, where, {mount_identity(fd()), path_});
    return fail(std::move(filled.error()));
  }
  return true;
}

}  // namespace varu::core
