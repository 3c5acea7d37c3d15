// The held folder's acts on whole trees: listing, removing, renaming and
// copying in and out. Each folder on the way is reached beneath the held
// one with no link at any part, and every entry below is handled by name
// in its own folder held open, so no link met on the way is ever followed.
// The walks below go to any depth with a bounded number of descriptors
// (tree_walk.h).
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
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "core/async/blocking.h"
#include "core/util/beneath.h"
#include "core/util/fs.h"
#include "core/util/mount_id.h"
#include "core/util/tree_walk.h"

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

// How a removal beneath the held folder goes: it stays on the held
// folder's mount, a folder on another refused by its name.
RemoveAt removal(const std::optional<MountIdentity>& mount, const fs::path& within) {
  return {.mount = mount, .off_mount = [within](const fs::path& folder) { return mount_inside_error(folder, within); }};
}

// Names an entry in an error, made only then: a deep entry's path is long.
using Shown = std::function<fs::path()>;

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
                                const Shown& shown_as) {
  base::UniqueFd out(
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), 0600));
  if (!out) return fail(CoreError::io_errno(shown_as(), errno));
  const auto copied = copy_remaining_bytes(in, out.get());
  if (!copied) return fail(CoreError::io_errno(shown_as(), copied.error()));
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail(CoreError::io_errno(shown_as(), errno));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return fail(CoreError::io_errno(shown_as(), errno));
  if (const int err = out.close(); err != 0 && err != EINTR) return fail(CoreError::io_errno(shown_as(), err));
  return *copied;
}

// Makes the link `name` in the open folder `from` again as `name` in the
// open folder `to`: the same text, never followed, with its times. A name
// taken is refused when `exclusive`, else what stands there (not a folder)
// gives way. A link gone meanwhile is left out.
Status copy_link(int from, int to, const std::string& name, const struct stat& st, bool exclusive,
                 const Shown& shown_from, const Shown& shown_as) {
  char target[PATH_MAX + 1];
  const ssize_t n = ::readlinkat(from, name.c_str(), target, sizeof target);
  if (n < 0) {
    if (errno == ENOENT || errno == EINVAL) return {};  // gone, or no longer a link
    return fail_errno(shown_from(), errno);
  }
  if (static_cast<std::size_t>(n) >= sizeof target) return fail_errno(shown_from(), ENAMETOOLONG);
  target[n] = '\0';
  if (::symlinkat(target, to, name.c_str()) != 0) {
    if (errno != EEXIST || exclusive) return fail_errno(shown_as(), errno);
    if (::unlinkat(to, name.c_str(), 0) != 0 || ::symlinkat(target, to, name.c_str()) != 0)
      return fail_errno(shown_as(), errno);
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(to, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno(shown_as(), errno);
  return {};
}

// Copies the folders, regular files and links below the open folder `from`
// (shown as `shown_from`) into the open folder `to` (shown as `shown_to`),
// at any depth: each opened by name with no link followed, a link made again
// as a link; other kinds are left out, as is an entry that changed kind
// since it was listed, and the names of `how.left_out`. Each folder made
// takes the mode and times of its source once it is filled (the filling
// changes them). Neither handle is taken over.
Status copy_folder(int from, int to, const fs::path& shown_from, const fs::path& shown_to, Copy& how) {
  FolderChain made(base::UniqueFd(::fcntl(to, F_DUPFD_CLOEXEC, 0)));
  if (made.fd() < 0) return fail_errno(shown_to, errno);
  std::vector<struct stat> sources;  // of the folders being filled, the deepest last
  const bool exclusive = how.exclusive;
  const TreeWalk::Visit visit{
      .by_inode = true,
      .entry = [&](int dir, const TreeEntry& e, std::string_view folder) -> Result<std::optional<base::UniqueFd>> {
        if (std::ranges::find(how.left_out, e.name) != how.left_out.end()) return std::nullopt;
        const auto source = [&] { return TreeWalk::at(shown_from, folder, e.name); };
        const auto target = [&] { return TreeWalk::at(shown_to, folder, e.name); };
        const char* name = e.name.c_str();
        if (S_ISLNK(e.st.st_mode)) {
          VARU_TRY_VOID(copy_link(dir, made.fd(), e.name, e.st, exclusive, source, target));
        } else if (S_ISDIR(e.st.st_mode)) {
          base::UniqueFd sub(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
          if (!sub) {
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return std::nullopt;
            return fail(CoreError::io_errno(source(), errno));
          }
          if (off_mount(sub.get(), how.mount)) return fail(mount_inside_error(source(), how.within));
          struct stat st {};
          if (::fstat(sub.get(), &st) != 0) return fail(CoreError::io_errno(source(), errno));
          if (::mkdirat(made.fd(), name, 0700) != 0 && (exclusive || errno != EEXIST))
            return fail(CoreError::io_errno(target(), errno));
          base::UniqueFd into(::openat(made.fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
          if (!into) return fail(CoreError::io_errno(target(), errno));
          if (const int err = made.enter(std::move(into)); err != 0) return fail(CoreError::io_errno(target(), err));
          sources.push_back(st);
          return sub;
        } else if (S_ISREG(e.st.st_mode)) {
          base::UniqueFd in(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
          if (!in) {
            if (errno == ENOENT || errno == ELOOP) return std::nullopt;
            return fail(CoreError::io_errno(source(), errno));
          }
          struct stat st {};
          if (::fstat(in.get(), &st) != 0) return fail(CoreError::io_errno(source(), errno));
          if (!S_ISREG(st.st_mode)) return std::nullopt;
          how.bytes += VARU_TRY(copy_file(in.get(), st, made.fd(), e.name, exclusive, target));
        }
        return std::nullopt;
      },
      .left = [&](int, const TreeEntry& e, std::string_view folder, int) -> Result<bool> {
        const auto target = [&] { return TreeWalk::at(shown_to, folder, e.name); };
        if (::fchmod(made.fd(), sources.back().st_mode & 07777) != 0) return fail(CoreError::io_errno(target(), errno));
        const struct timespec times[2] = {sources.back().st_atim, sources.back().st_mtim};
        if (::futimens(made.fd(), times) != 0) return fail(CoreError::io_errno(target(), errno));
        sources.pop_back();
        if (const int err = made.leave(); err != 0) {
          if (err == ESTALE) return fail(CoreError::io_other(target(), "moved while the launcher worked in it"));
          return fail(CoreError::io_errno(target(), err));
        }
        return false;
      },
      .unlisted = [&](int err, std::string_view relative) -> Status {
        return fail_errno(TreeWalk::at(shown_from, relative), err);
      },
  };
  return TreeWalk::run(base::UniqueFd(::fcntl(from, F_DUPFD_CLOEXEC, 0)), shown_from, visit);
}

// The first folder at or below the open folder `dir` (shown as `where`)
// on another mount than `mount`, each opened by name with no link followed.
std::expected<std::optional<fs::path>, int> first_off_mount(int dir, const fs::path& where, const Mount& mount) {
  if (off_mount(dir, mount)) return where;
  std::optional<fs::path> found;
  int failed = 0;
  const TreeWalk::Visit visit{
      .wanted = [](std::string_view, unsigned char type) { return type == DT_DIR || type == DT_UNKNOWN; },
      .entry = [&](int in, const TreeEntry& e, std::string_view folder) -> Result<std::optional<base::UniqueFd>> {
        if (found || failed != 0 || !S_ISDIR(e.st.st_mode)) return std::nullopt;
        base::UniqueFd sub(::openat(in, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
          // Changed since it was listed: passed over.
          if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) failed = errno;
          return std::nullopt;
        }
        if (off_mount(sub.get(), mount)) {
          found = TreeWalk::at(where, folder, e.name);
          return std::nullopt;
        }
        return sub;
      },
      .unlisted = [&](int err, std::string_view) -> Status {
        if (failed == 0) failed = err;
        return {};
      },
  };
  auto walked = TreeWalk::run(base::UniqueFd(::fcntl(dir, F_DUPFD_CLOEXEC, 0)), where, visit);
  if (failed != 0) return std::unexpected(failed);
  if (!walked) return std::unexpected(ESTALE);
  return found;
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
  auto entries = list_entries(dir.get());
  if (!entries) return fail(CoreError::io_errno(shown(path_, *path), entries.error()));
  std::vector<Entry> out;
  out.reserve(entries->size());
  for (TreeEntry& e : *entries) out.push_back({.name = std::move(e.name), .st = e.st});
  return out;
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
  VARU_TRY_VOID(remove_at(parent.get(), name, where, removal(mount_identity(fd()), path_)));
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
    copy.bytes += VARU_TRY(
        copy_file(in.get(), st, out_dir.get(), destination.filename().string(), false, [&] { return destination; }));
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
    VARU_TRY(copy_file(in.get(), st, parent.get(), name, true, [&] { return where; }));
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
    (void)remove_at(parent.get(), name, where, removal(mount_identity(fd()), path_));
    return fail(std::move(filled.error()));
  }
  return true;
}

}  // namespace varu::core
