// Walks of whole folder trees by descriptors, at any depth the file system
// allows: no recursion on the stack, a bounded number of descriptors held,
// every folder opened by its name in the one above it and never through a
// link, and no path longer than one name ever handed to the kernel (a
// 10,000-deep chain of folders is far past PATH_MAX as a path).
// Blocking.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "core/error.h"
#include "core/util/mount_id.h"

namespace varu::core {

// The folders from a walk's top down to the one it stands in. Each is
// recorded by device and inode when entered; only the top and the deepest
// few stay open, so a walk holds at most `kHeld` + 1 descriptors at any
// depth. A folder let go is reached again from the one below it by "..",
// and taken only if it is the very folder recorded: when the one below was
// moved meanwhile, the way back ends there (ESTALE) instead of leading
// somewhere else.
class FolderChain {
 public:
  static constexpr std::size_t kHeld = 8;

  // `top`: a folder open for reading. An invalid handle gives an empty
  // chain (`depth` 0, `fd` -1).
  explicit FolderChain(base::UniqueFd top);

  // How many folders below the top the chain stands.
  std::size_t depth() const { return levels_.empty() ? 0 : levels_.size() - 1; }
  // The folder it stands in, open for reading.
  int fd() const { return levels_.empty() ? -1 : levels_.back().fd.get(); }
  // Goes down into `folder` (open for reading, reached from `fd()` by a
  // name). 0, or the errno of its fstat.
  int enter(base::UniqueFd folder);
  // Goes back up to the folder above. 0, or the errno: ESTALE when what
  // ".." leads to is no longer the folder recorded.
  int leave();

 private:
  struct Level {
    base::UniqueFd fd;  // invalid once let go
    dev_t dev;
    ino_t ino;
  };
  std::vector<Level> levels_;
};

// An entry of a walked folder: its name, its type as the listing gives it
// (`DT_*`), and lstat's answer (not followed) when it was stated.
struct TreeEntry {
  std::string name;
  unsigned char type = 0;
  bool stated = false;
  struct stat st {};
};

// Which entries of a listing are stated and kept, by name and the listing's
// type (DT_UNKNOWN when the file system doesn't tell); unset keeps all.
using TreeWanted = std::function<bool(std::string_view name, unsigned char type)>;

// The entries of the open folder `dir` (not taken over), "." and ".." left
// out, each stated (an entry gone meanwhile is left out), in the order of
// the listing. The errno when it can't be listed.
std::expected<std::vector<TreeEntry>, int> list_entries(int dir, const TreeWanted& wanted = nullptr);

// A depth-first walk from an open folder down through every folder below
// it, each listed whole before anything in it is done (so the visitor may
// remove and make entries as it goes) and entered in a `FolderChain`.
class TreeWalk {
 public:
  // A place in the tree, for messages: `folder` is the path of the folder
  // holding the entry from the walk's top ("" for the top itself).
  struct Visit {
    TreeWanted wanted;
    // Entries taken in the order of their inodes, as cp does: the reads of
    // a tree no longer in memory don't seek back and forth.
    bool by_inode = false;
    // Each entry of the folder open as `dir`: the folder to walk into next
    // (opened by the visitor, by the entry's name in `dir`), or nothing to go
    // on to the next entry. An error ends the walk.
    std::function<Result<std::optional<base::UniqueFd>>(int dir, const TreeEntry& e, std::string_view folder)> entry;
    // Back in `dir` once the folder walked into for `e` is done, `again`
    // the times it was walked before: true walks it once more, `entry`
    // first. Unset goes on.
    std::function<Result<bool>(int dir, const TreeEntry& e, std::string_view folder, int again)> left;
    // A folder that can't be listed (`relative` its path from the top): an
    // error ends the walk; unset passes it over.
    std::function<Status(int err, std::string_view relative)> unlisted;
  };

  // Walks the folder `top` (open for reading); `shown` names it in the
  // error of a folder moved while it was walked (`Io`, "moved while the
  // launcher worked in it").
  static Status run(base::UniqueFd top, const std::filesystem::path& shown, const Visit& visit);

  // `base` / `folder` / `name`, the parts that are empty left out: the
  // path of an entry for messages.
  static std::filesystem::path at(const std::filesystem::path& base, std::string_view folder,
                                  std::string_view name = {});
};

// How `remove_at` removes a tree.
struct RemoveAt {
  // When set, a folder below that lies on another mount stops the
  // removal, nothing in it removed, with `off_mount`'s error for it.
  std::optional<MountIdentity> mount;
  std::function<CoreError(const std::filesystem::path& folder)> off_mount;
};

// Removes `name` in the open folder `parent` as itself: a link or a file
// as one entry (never followed), a folder with everything below it, each
// entry by its name in its own folder. What stands at a name may change
// meanwhile: a link or file that took a folder's place is removed as
// itself; a folder something was put in meanwhile is emptied again, a few
// times. Gone already counts as done. `shown` names `name` in errors:
// `Io` naming the first entry that couldn't be removed.
Status remove_at(int parent, const std::string& name, const std::filesystem::path& shown, const RemoveAt& how = {});

// `remove_at` of the path `path` (its folder reached by path, as the caller
// trusts it; everything below by descriptors, so at any depth): the one
// removal of a tree outside a held folder, for `std::filesystem::remove_all`,
// whose paths stop at PATH_MAX.
Status remove_tree(const std::filesystem::path& path);

}  // namespace varu::core
