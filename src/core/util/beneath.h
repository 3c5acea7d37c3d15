// File work inside a folder that must not leave it: a server's folder,
// which links made by its owner, or by another user who can write in it
// (a 0777 folder, a team folder shared with a group), may try to send
// elsewhere, and whose folders such a user may swap for links while the
// work goes on. The folder is opened once; every step after that (each
// part of a path, the temporary of a write, its mode, the rename, a
// removal) is made relative to that handle, each path resolved beneath it
// by the kernel (openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS): no
// part, link or ".." can lead out of the folder, whatever is changed in it
// meanwhile. Where openat2 is missing or refused (an old kernel, a filter),
// the same rules by a walk one part at a time from the held folder, said
// once in the log. An absolute link counts as leading out, but for the last part
// of a file's path, whose target is followed while it lies inside.
// Blocking.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_write.h"
#include "base/unique_fd.h"
#include "core/error.h"

namespace varu::core {

class FolderHandle {
 public:
  // Opens `folder` (the path as the caller trusts it, links to it
  // followed). Errors: `Io` naming the folder.
  static Result<FolderHandle> open(const std::filesystem::path& folder);
  // The same, `folder` made first with its missing parents (a new
  // server's folder). Errors: `Io` naming the folder.
  static Result<FolderHandle> open_made(const std::filesystem::path& folder);

  // The folder's path as given, for messages.
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // `relative` ("/"-separated; "" or "." is the folder itself) opened
  // beneath the folder with `flags` (close-on-exec added). An invalid
  // handle with errno set when it can't be: EXDEV when a part, a link or
  // ".." leads out (an absolute link or path too), ELOOP for a loop or a
  // magic link.
  base::UniqueFd open_beneath(const std::filesystem::path& relative, int flags) const;

  // Where a file of the folder lies: the folder holding it, open
  // (`O_PATH`), that folder's path from this one (for messages), the
  // file's name there and what stands at that name now (not followed).
  struct Place {
    base::UniqueFd dir;
    std::filesystem::path dir_relative;
    std::string name;
    std::optional<struct stat> existing;

    // The file's full path, for messages.
    std::filesystem::path path(const FolderHandle& folder) const;
  };

  struct Find {
    // A link at the file's name whose target lies inside the folder is
    // followed to that target (a chain of them, 40 at most); one leading
    // out, or nowhere, gives no place.
    bool follow_link = false;
    // The missing folders on the way are made (0777 less the umask), each
    // in the folder above it, once that one is open beneath.
    bool make_folders = false;
  };

  // The place of the file `relative`. Nothing when a part of the way
  // leads out of the folder (nothing made past it), or, following, the
  // link leads out or nowhere. Errors: `Io` naming the path for any other
  // failure (a part that is a file, a missing folder when none are made);
  // a path that names no file (empty, ".", "..") is EISDIR.
  Result<std::optional<Place>> find(const std::filesystem::path& relative, Find how) const;

  // `base::write_atomic_at` of `bytes` at `place`, as `find` gave it: a
  // link still at its name (one `find` didn't follow) is replaced, never
  // written through. Errors: `Io` naming the file.
  Status write_at(const Place& place, std::string_view bytes, const base::AtomicWrite& how = {}) const;

  // The one owner-only write of a secret file in such a folder, as
  // `write_private_file` writes (temporary 0600 from its first byte, an
  // existing file's mode narrowed to 0600, another user's file refused): a
  // link inside is written through to its target, missing folders are
  // made. False, and nothing written, when the way or the link leads out
  // of the folder, or the link leads nowhere.
  Result<bool> write_private(const std::filesystem::path& relative, std::string_view bytes) const;

  // `write_atomic` of the file `relative`, missing folders made: a link
  // inside is written through to its target, whose mode is kept, as an
  // existing file's is. False, and nothing written, when the way or the
  // link leads out of the folder, or the link nowhere.
  Result<bool> write(const std::filesystem::path& relative, std::string_view bytes) const;

  // How `place_file` puts a file from outside the folder in it.
  struct PlaceFile {
    // A hard link to the source where the file system allows one (the same
    // device); else, and when not asked, a copy of its bytes.
    bool link = false;
  };

  // Puts the regular file `source` (a path from outside the folder, as the
  // caller trusts it) at `relative`, missing folders made: a hard link or a
  // copy made under a temporary name in the file's folder (as
  // `base::temp_name_for` names it, created exclusively) and renamed over
  // the name, so a reader sees the old file or the new one whole; a link at
  // the name is replaced, never written through. A copy has an existing
  // file's mode, else 0666 less the umask, and, as the stored files it
  // comes from, isn't flushed to the device. False, and nothing placed, when
  // the way leads out of the folder. Errors: `Io` naming the file (and the
  // source when that can't be read).
  Result<bool> place_file(const std::filesystem::path& relative, const std::filesystem::path& source,
                          PlaceFile how) const;

  // The file `relative` opened with `flags` (close-on-exec, no following
  // and no blocking added: a FIFO opens at once, and the caller checks the
  // type) at its place, a link inside followed as `find` does.
  // Nothing when the way or the link leads out, or the link nowhere.
  // Errors: `Io` naming the path (ENOENT for a missing file).
  Result<std::optional<base::UniqueFd>> open_file(const std::filesystem::path& relative, int flags) const;

  // The first part of `relative`, taken from the front with the last one
  // included, that leads out of the folder (a link, absolute or to
  // outside, or nowhere we may go): the parts up to it joined by "/".
  // Nothing when none does, or from the first part that doesn't exist on.
  std::optional<std::string> way_out(const std::filesystem::path& relative) const;

  // `relative` opened beneath the folder with `flags` (close-on-exec
  // added) when no part of it is a link at all, even one leading inside:
  // an invalid handle with errno set otherwise (ELOOP for a link, EXDEV
  // for ".." or an absolute path).
  base::UniqueFd open_beneath_no_links(const std::filesystem::path& relative, int flags) const;

  // The acts on whole trees (beneath_tree.cpp). Each reaches its folders
  // with no link at any part (a link in the middle of the way counts as
  // leading out, even one leading inside), refuses ".." and absolute
  // paths as leading out, and never follows a link it meets below: a link
  // is listed, removed, renamed or copied as itself. A removal or a copy out
  // stops at a folder on another mount than the held folder's (another
  // file system, or a bind mount even of the same one), nothing in it
  // removed or read: `mount_inside_error` naming it.

  // An entry of a listed folder; `st` as lstat gives it (a link not followed).
  struct Entry {
    std::string name;
    struct stat st;
  };
  // The entries of the folder `relative` ("" is the folder itself), reached
  // with no link at any part; "." and ".." left out, in no set order.
  // Nothing when a part is a link or the way leads out. Errors: `Io`
  // naming the folder (ENOENT when it's missing, ENOTDIR for a file).
  Result<std::optional<std::vector<Entry>>> list(const std::filesystem::path& relative) const;
  // Removes `relative` as itself (a link is removed, never followed); with
  // `recursive`, a folder with everything below it, each entry removed by
  // name in its own folder held open, no link ever followed. False when
  // the way to it leads out; true when removed or already missing.
  // Errors: `Io` naming the first entry that couldn't be removed (EISDIR
  // for the folder itself, ENOTEMPTY for a full folder not `recursive`);
  // `mount_inside` for a folder on another mount met on the way down
  // (what came before it is gone; `mount_inside` beforehand refuses first).
  Result<bool> remove(const std::filesystem::path& relative, bool recursive = false) const;
  // The first folder at `relative` or below it (reached with no link at any
  // part, none followed below) that lies on another mount than the held
  // folder, as a path from it. Nothing when there is none, or `relative`
  // is missing, not a folder or leads out. Errors: `Io` naming the folder.
  Result<std::optional<std::filesystem::path>> mount_inside(const std::filesystem::path& relative) const;
  // Renames `from` to `to` (both beneath, in folders reached with no link);
  // `replace` false refuses an existing `to` (EEXIST). False when either
  // way leads out. Errors: `Io` naming `from` (ENOENT when it's missing).
  Result<bool> rename(const std::filesystem::path& from, const std::filesystem::path& to, bool replace = true) const;
  // How `copy_tree_out` copies.
  struct CopyOut {
    // Names left out wherever they stand (a world's "session.lock").
    std::span<const std::string_view> left_out;
  };
  // Copies the tree (or the file) `relative` beneath to `destination` (a
  // path outside that the caller trusts; made with its missing parents,
  // its entries merged into one there): folders, regular files and links,
  // each with its mode and times, a link inside made again as a link with
  // its text (never followed), other kinds (FIFOs, sockets, devices) left
  // out. Gives the bytes of the files copied; nothing when the way leads
  // out or `relative` is itself a link. Errors: `Io` naming the entry;
  // `mount_inside` for a folder on another mount.
  Result<std::optional<std::uint64_t>> copy_tree_out(const std::filesystem::path& relative,
                                                     const std::filesystem::path& destination, CopyOut how = {}) const;
  // Copies the tree (or the file) at `source` (outside, trusted; a link in
  // it made again as a link) to the new name `relative` beneath, missing folders on
  // the way made: folders made one at a time in their held parent, files
  // created O_EXCL|O_NOFOLLOW in their held folder, each with its mode and
  // times. `relative` must not exist yet (EEXIST): restore to a fresh
  // name, then `rename`. What was copied is removed again on an error.
  // False when the way leads out. Errors: `Io` naming the entry.
  Result<bool> copy_tree_in(const std::filesystem::path& source, const std::filesystem::path& relative) const;

 private:
  FolderHandle(std::filesystem::path path, std::filesystem::path real, base::UniqueFd fd)
      : path_(std::move(path)), real_(std::move(real)), fd_(std::move(fd)) {}

  // The folder `relative` open (`O_PATH`) beneath, made when asked;
  // nothing when the way leads out.
  Result<std::optional<base::UniqueFd>> open_folder(const std::filesystem::path& relative, bool make) const;
  // Where the link at `place` leads beneath the folder, as a path from it;
  // nothing when out.
  std::optional<std::filesystem::path> link_target(const Place& place) const;

  std::filesystem::path path_;
  std::filesystem::path real_;  // with its links resolved
  base::UniqueFd fd_;
};

// `mount_inside` "{folder} is another file system mounted inside {within},
// so the launcher left it as it is: unmount it first, then try again." with
// the params folder and within (the held folder).
CoreError mount_inside_error(const std::filesystem::path& folder, const std::filesystem::path& within);

namespace testing {

// While one lives, every held folder resolves its paths by the walk one part
// at a time, as where openat2 is refused: for the folder's tests run both
// ways.
class ForceBeneathWalk {
 public:
  ForceBeneathWalk();
  ~ForceBeneathWalk();
  ForceBeneathWalk(const ForceBeneathWalk&) = delete;
  ForceBeneathWalk& operator=(const ForceBeneathWalk&) = delete;
};

}  // namespace testing
}  // namespace varu::core
