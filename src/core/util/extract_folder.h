// A folder that archive entries are unpacked into, with every entry kept
// beneath it whatever the archive holds.
//
// Entry paths are resolved from the folder's own descriptor one component at
// a time, never following a symbolic link: a link made by an earlier entry
// (or one that was dangling when it was made) can't carry a later write out
// of the folder. Files are created anew (an earlier file or link of that
// name is removed first, never written through). Links are checked when
// they are made and, with `check_links`, once more after the last entry.
// The bytes written across all entries are held to a budget.
//
// Errors name the entry by `name` (its path as the archive stores it; the
// path below the folder when empty): an entry that would leave the folder or
// pass through a link is `InvalidData` {archive, "entry {name} leaves the
// archive"} ("link {name} ..." for a link), one longer than its limit
// {archive, "entry {name} is larger than {n} bytes"}, a budget overrun
// {archive, "unpacks to more than {n} bytes"}; file-system failures are `Io`
// on the entry's path under the folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "core/error.h"

namespace varu::core {

// True when a relative link target, resolved lexically from the folder of
// the link at `link_rel` (relative to the unpack root), stays inside that
// root: each normal component goes one level down, each ".." one up, and
// the level may never drop below the root. Absolute targets are false.
bool link_stays_inside(const std::filesystem::path& link_rel, std::string_view target);

class ExtractFolder {
 public:
  // Pulls up to `size` bytes into `buf`: the count, 0 at the end, or a
  // negative value when the entry can't be read.
  using Read = std::function<long(char* buf, std::size_t size)>;

  // Creates `root` (and its parents) when missing and opens it. `archive`
  // is the display name errors about entries carry; `budget` bounds the
  // bytes written through `write_file` altogether.
  static Result<ExtractFolder> open(const std::filesystem::path& root, std::string archive,
                                    std::uint64_t budget = UINT64_MAX);

  const std::filesystem::path& root() const { return root_; }
  // The archive's display name, as errors carry it.
  const std::string& archive() const { return archive_; }
  // Names the archive now being unpacked, when one folder takes several.
  void set_archive(std::string archive) { archive_ = std::move(archive); }
  // What the budget still allows.
  std::uint64_t budget_left() const { return budget_; }

  // Creates the folder `rel` with its missing parents; `mode` (0700 added,
  // setuid and setgid taken off) is set on `rel` itself when given.
  Status make_dirs(const std::filesystem::path& rel, std::optional<mode_t> mode = std::nullopt,
                   std::string_view name = {});
  // Writes a new file at `rel` from `read` (at most `limit` bytes of it and
  // within the budget, else the entry is refused), created with mode 0666
  // before the umask, then set to `mode` (setuid and setgid taken off) when
  // given. Gives the bytes written.
  Result<std::uint64_t> write_file(const std::filesystem::path& rel, const Read& read,
                                   std::optional<mode_t> mode = std::nullopt, std::uint64_t limit = UINT64_MAX,
                                   std::string_view name = {});
  // Makes the symbolic link `rel` -> `target`; refused when the target is
  // absolute or leaves the folder as seen from the link's place.
  Status make_symlink(const std::filesystem::path& rel, std::string_view target, std::string_view name = {});
  // Copies the regular file `from` (reached without following links) to a
  // new file `to`, with `from`'s mode: a hard link entry.
  Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view name = {});

  // After the last entry: every symbolic link beneath the folder, resolved
  // through the links it meets, must stay beneath it (a dangling part is
  // taken lexically).
  Status check_links() const;

 private:
  ExtractFolder(std::filesystem::path root, std::string archive, base::UniqueFd fd, std::uint64_t budget)
      : root_(std::move(root)), archive_(std::move(archive)), fd_(std::move(fd)), budget_(budget) {}
  Result<base::UniqueFd> open_dir(const std::filesystem::path& rel, bool create, std::string_view kind,
                                  std::string_view name) const;
  Status clear_name(int dir, const std::filesystem::path& rel) const;
  CoreError leaves(std::string_view kind, const std::filesystem::path& rel, std::string_view name) const;

  std::filesystem::path root_;
  std::string archive_;
  base::UniqueFd fd_;
  std::uint64_t budget_;
  std::uint64_t budget_total_ = budget_;
};

}  // namespace varu::core
