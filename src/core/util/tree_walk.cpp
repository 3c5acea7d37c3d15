#include "core/util/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>

namespace varu::core {
namespace fs = std::filesystem;

namespace {

// The folder `name` in the folder `dir`, never through a link.
base::UniqueFd open_folder_at(int dir, const char* name) {
  return base::UniqueFd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

FolderChain::FolderChain(base::UniqueFd top) {
  if (!top) return;
  struct stat st {};
  if (::fstat(top.get(), &st) != 0) return;
  levels_.push_back({std::move(top), st.st_dev, st.st_ino});
}

int FolderChain::enter(base::UniqueFd folder) {
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return errno;
  levels_.push_back({std::move(folder), st.st_dev, st.st_ino});
  // The top and the deepest `kHeld` stay open; the one that falls out of
  // that window is let go, to be reached again by ".." on the way back.
  if (levels_.size() > kHeld + 1) levels_[levels_.size() - kHeld - 1].fd.reset();
  return 0;
}

int FolderChain::leave() {
  if (levels_.size() < 2) return EINVAL;
  Level below = std::move(levels_.back());
  levels_.pop_back();
  Level& here = levels_.back();
  if (here.fd) return 0;
  // ".." is never a link, and a mount's root leads to the folder it is
  // mounted on; the folder found is taken only as the one recorded.
  base::UniqueFd up = open_folder_at(below.fd.get(), "..");
  if (!up) return errno;
  struct stat st {};
  if (::fstat(up.get(), &st) != 0) return errno;
  if (st.st_dev != here.dev || st.st_ino != here.ino) return ESTALE;
  here.fd = std::move(up);
  return 0;
}

std::expected<std::vector<TreeEntry>, int> list_entries(int dir, const TreeWanted& wanted) {
  base::UniqueFd own(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return std::unexpected(errno);
  DIR* listing = ::fdopendir(own.get());
  if (!listing) return std::unexpected(errno);
  own.release();  // the listing's now
  std::vector<TreeEntry> out;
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
    if (wanted && !wanted(name, e->d_type)) continue;
    TreeEntry entry{.name = std::string(name), .type = e->d_type, .stated = true};
    if (::fstatat(::dirfd(listing), e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      err = errno;
      break;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(listing);
  if (err != 0) return std::unexpected(err);
  return out;
}

fs::path TreeWalk::at(const fs::path& base, std::string_view folder, std::string_view name) {
  fs::path out = base;
  if (!folder.empty()) out /= folder;
  if (!name.empty()) out /= name;
  return out;
}

Status TreeWalk::run(base::UniqueFd top, const fs::path& shown, const Visit& visit) {
  struct Frame {
    std::vector<TreeEntry> entries;
    std::size_t next = 0;
    int again = 0;
    std::size_t relative_size = 0;  // of `relative` while this folder's entries are visited
  };
  FolderChain chain(std::move(top));
  if (chain.fd() < 0) return fail(CoreError::io_errno(shown, EBADF));
  std::string relative;  // of the folder the chain stands in, from the top
  std::vector<Frame> frames;
  // Lists the folder the chain stands in; false when it can't be and is passed over.
  const auto list_here = [&]() -> Result<bool> {
    auto entries = list_entries(chain.fd(), visit.wanted);
    if (!entries) {
      if (visit.unlisted) VARU_TRY_VOID(visit.unlisted(entries.error(), relative));
      return false;
    }
    if (visit.by_inode) std::ranges::sort(*entries, {}, [](const TreeEntry& e) { return e.st.st_ino; });
    frames.push_back({.entries = std::move(*entries), .relative_size = relative.size()});
    return true;
  };
  // Back up from the folder the chain stands in to the one holding it.
  const auto go_up = [&]() -> Status {
    if (const int err = chain.leave(); err != 0) {
      const fs::path where = at(shown, relative);
      if (err == ESTALE) return fail(CoreError::io_other(where, "moved while the launcher worked in it"));
      return fail(CoreError::io_errno(where, err));
    }
    return {};
  };
  // Back in the folder holding the one just walked (or passed over).
  const auto back_in_parent = [&]() -> Status {
    Frame& parent = frames.back();
    relative.resize(parent.relative_size);
    const bool again =
        visit.left && VARU_TRY(visit.left(chain.fd(), parent.entries[parent.next], relative, parent.again));
    if (again) {
      ++parent.again;
    } else {
      ++parent.next;
      parent.again = 0;
    }
    return {};
  };
  if (!VARU_TRY(list_here())) return {};
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next == frame.entries.size()) {
      frames.pop_back();
      if (frames.empty()) break;
      VARU_TRY_VOID(go_up());
      VARU_TRY_VOID(back_in_parent());
      continue;
    }
    const TreeEntry& e = frame.entries[frame.next];
    auto sub = VARU_TRY(visit.entry(chain.fd(), e, relative));
    if (!sub) {
      ++frame.next;
      frame.again = 0;
      continue;
    }
    if (const int err = chain.enter(std::move(*sub)); err != 0)
      return fail(CoreError::io_errno(at(shown, relative, e.name), err));
    if (!relative.empty()) relative += '/';
    relative += e.name;
    if (!VARU_TRY(list_here())) {
      VARU_TRY_VOID(go_up());
      VARU_TRY_VOID(back_in_parent());
    }
  }
  return {};
}

Status remove_at(int parent, const std::string& name, const fs::path& shown, const RemoveAt& how) {
  const auto fail_at = [](const fs::path& path, int err) -> Status { return fail(CoreError::io_errno(path, err)); };
  // A name removed as itself when it isn't a folder (any more); the folder
  // opened by it otherwise, or nothing when it's gone.
  // `where` names the entry, made only for an error (a deep entry's path is long).
  using Where = std::function<fs::path()>;
  const auto open_or_unlink = [&](int dir, const std::string& n, bool folder,
                                  const Where& where) -> Result<std::optional<base::UniqueFd>> {
    if (!folder) {
      if (::unlinkat(dir, n.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
      if (errno != EISDIR) return fail(CoreError::io_errno(where(), errno));
    }
    base::UniqueFd sub = open_folder_at(dir, n.c_str());
    if (!sub) {
      if (errno == ENOENT) return std::nullopt;
      if (errno != ELOOP && errno != ENOTDIR) return fail(CoreError::io_errno(where(), errno));
      if (::unlinkat(dir, n.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
      return fail(CoreError::io_errno(where(), errno));
    }
    if (how.mount) {
      const auto here = mount_identity(sub.get());
      if (here && !same_mount(*here, *how.mount)) return fail(how.off_mount(where()));
    }
    return sub;
  };
  // A folder emptied: itself by name in the one holding it, again when
  // something was put in it meanwhile.
  const auto remove_folder = [&](int dir, const std::string& n, int again, const Where& where) -> Result<bool> {
    if (::unlinkat(dir, n.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return false;
    if (errno != ENOTEMPTY || again == 3) return fail(CoreError::io_errno(where(), errno));
    return true;
  };

  const TreeWalk::Visit visit{
      .entry = [&](int dir, const TreeEntry& e, std::string_view folder) -> Result<std::optional<base::UniqueFd>> {
        return open_or_unlink(dir, e.name, S_ISDIR(e.st.st_mode), [&] { return TreeWalk::at(shown, folder, e.name); });
      },
      .left = [&](int dir, const TreeEntry& e, std::string_view folder, int again) -> Result<bool> {
        return remove_folder(dir, e.name, again, [&] { return TreeWalk::at(shown, folder, e.name); });
      },
      .unlisted = [&](int err, std::string_view relative) -> Status {
        return fail_at(TreeWalk::at(shown, relative), err);
      },
  };
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail_at(shown, errno);
  }
  const Where top = [&] { return shown; };
  for (int again = 0;; ++again) {
    auto sub = VARU_TRY(open_or_unlink(parent, name, S_ISDIR(st.st_mode), top));
    if (!sub) return {};
    VARU_TRY_VOID(TreeWalk::run(std::move(*sub), shown, visit));
    if (!VARU_TRY(remove_folder(parent, name, again, top))) return {};
    st.st_mode = S_IFDIR;
  }
}

Status remove_tree(const fs::path& given) {
  const fs::path path = given.has_filename() ? given : given.parent_path();
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  base::UniqueFd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) {
    if (errno == ENOENT) return {};
    return fail(CoreError::io_errno(path, errno));
  }
  return remove_at(parent.get(), path.filename().string(), path);
}

}  // namespace varu::core
