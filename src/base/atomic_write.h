// Writing a whole file atomically: the bytes go to a temporary sibling, are
// flushed to the device and renamed over the target, so a reader sees the
// old file or the new one, never a part.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace varu::base {

// Why a file operation failed: the path it concerns, the system error and,
// where the system's own text wouldn't say it, a text of ours.
struct FileError {
  std::filesystem::path path;
  std::error_code code;
  std::string detail;
  // Set when a link led out of `AtomicWrite::within`: where it leads (its
  // final target), shown as a path.
  bool leads_out = false;
  std::filesystem::path leads_to;
  // The user a refused file or link belongs to, when that was the refusal.
  std::optional<unsigned> owner;

  // `detail` when set, else the system error's text.
  std::string text() const;
};

struct AtomicWrite {
  // Every write's temporary is created exclusively with mode 0600 (a
  // leftover of its name makes it take another) and is given the file's
  // final mode before the rename, so no copy is ever readable wider than
  // the file it becomes. That mode is `mode` when set (over an existing
  // file, its group's and others' bits no wider than that file's), else an
  // existing file's own mode, else 0666 less the umask.
  // Owner-only files, for secrets: that mode is further narrowed to 0600
  // (a 0400 stays 0400), and an existing file of another user is refused.
  bool owner_only = false;
  // Create the target's missing parent folders first (an error then names
  // the folder that couldn't be made).
  bool create_parents = true;
  // Flush the bytes to the device before the rename. Off only for caches,
  // whose loss after a crash costs a re-read and nothing else.
  bool sync = true;
  // The new file's mode, set before the flush and the rename, so the file
  // never stands at the target with another (an executable replaced by its
  // next version); none: the creation mode above.
  std::optional<unsigned> mode;
  // Replace a link at the target's name with the new file, instead of
  // writing its target (see `write_atomic`): for a name the writer owns
  // outright, whose link is none of the user's.
  bool replace_link = false;
  // The temporary sibling to stage into (a name in the target's folder);
  // empty for "." + file name + "." + pid + "-" + n + ".tmp", n a random
  // 64-bit number no other user can guess.
  std::filesystem::path temp;
  // A folder the write must land beneath (an absolute path without links,
  // as `fs::canonical` gives it), `target` being a path in it: a link at
  // the target's name, or a folder on its way, is followed only while it
  // stays beneath. Each folder reached is told beneath by walking up its
  // held handle to the root's, not by comparing paths, and missing folders
  // are made one by one from the root, never through a link out. A write
  // that would land elsewhere changes nothing and is refused with
  // `leads_out` and `leads_to` set. Empty: links lead anywhere (see
  // `write_atomic`).
  std::filesystem::path within;
  // With `within`: the folder already held (an `O_PATH` or `O_DIRECTORY`
  // handle of it, which the caller keeps open), so that every write of one
  // act lands beneath the same folder, whatever is put at its path
  // meanwhile; -1 opens `within` by its path.
  int within_fd = -1;
  // With `within`: a link leading out of it, or a folder on the way that
  // does, is still written through when it leads to an existing regular
  // file of the user's (kept a link, the file keeping its mode even with
  // `owner_only`, as the file is another program's, not the writer's), for
  // a caller the user asked to; another user's file there is refused with
  // `owner` set, and a link to nothing out of it, or a missing folder out
  // of it, stays refused.
  bool out_to_existing = false;
};

// The default temporary name for the file `name`: "." + name + "." + pid +
// "-" + n + ".tmp", n a random 64-bit number in 20 decimal digits (leading
// zeros kept, the form a sweep matches exactly), so that no other user can
// guess it and put a file or a link there first; the pid lets a sweep tell
// whether its writer is gone.
std::string temp_name_for(std::string_view name);

// For tests: the umask is read as if /proc/self/status couldn't be read
// (a system without /proc) while `unreadable`.
void make_proc_umask_unreadable_for_tests(bool unreadable);

// Writes `bytes` over `target`. On failure the target is left as it was and
// the temporary file is removed; errors other than a parent folder's name
// the target.
// A link at `target` (a chain of them, 40 at most) is written through: the
// temporary is made in the folder of its final target and renamed over
// that name there, the target's mode kept, and the link stays. That is
// only done through the user's own links to the user's own file: a link
// of another user (who could write the folder), a target of another user
// (or one `owner_only` refuses), one that isn't a regular file, or a link
// to nothing whose folder is missing or not the user's is refused with
// nothing changed (a link to nothing in a folder of the user's gets its
// target made). `replace_link` replaces the link instead. The same holds
// for `write_swapping` and `StagedFile::open`.
std::expected<void, FileError> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                            const AtomicWrite& how = {});

// `write_atomic` of the file `name` (one name, no "/") in the folder open
// as `dir_fd` (an `O_PATH` or `O_DIRECTORY` handle): every step, the look
// at the existing file (never followed when a link), the temporary, its
// mode and the rename, is made relative to that handle, so that nobody who
// can change the folder's path can send the write elsewhere. A link at
// `name` is always replaced, never written through: the caller has found
// the file's own folder and name (as `core::FolderHandle::find` does,
// following a link only where it stays inside). `dir_path` only names the
// folder in errors; `how.create_parents` is not used here.
std::expected<void, FileError> write_atomic_at(int dir_fd, const std::filesystem::path& dir_path,
                                               std::string_view name, std::string_view bytes,
                                               const AtomicWrite& how = {});

// `write_atomic`, but the new file is swapped with the target (`renameat2`
// with `RENAME_EXCHANGE`) instead of renamed over it: a reader still sees the
// old file or the new one whole, and the old bytes stay under the temporary
// name, which is given back for the caller to remove when it suits. On ext4
// a rename over a file frees the old file's blocks and starts writing the
// new one's data out before it returns; the swap does neither. Where the
// target isn't a regular file (or there is none yet) or the file system
// can't swap, the file is renamed into place as `write_atomic` does and
// nothing is given back.
std::expected<std::optional<std::filesystem::path>, FileError> write_swapping(const std::filesystem::path& target,
                                                                              std::string_view bytes,
                                                                              const AtomicWrite& how = {});

// A file whose bytes a writer makes itself (a copy, a stream, an archive),
// staged as `write_atomic` stages its own: `open` looks at what is at the
// target, settles the final mode from it (see `AtomicWrite`) and creates the
// temporary sibling exclusively with mode 0600; `place` gives it that mode,
// flushes it unless `sync` is off and renames it over the target. A file
// dropped before `place`, or whose `place` failed, is removed. Errors name
// the target (or the parent folder that couldn't be made).
class StagedFile {
 public:
  static std::expected<StagedFile, FileError> open(const std::filesystem::path& target, const AtomicWrite& how = {});

  StagedFile(StagedFile&&) noexcept;
  StagedFile& operator=(StagedFile&&) noexcept;
  ~StagedFile();

  // The temporary, open for writing at its start.
  int fd() const;
  // The temporary's path: for a writer that can only name a file, after
  // `hand_over`.
  std::filesystem::path temp() const;
  // Writes all of `bytes` at the descriptor's offset.
  std::expected<void, FileError> write(std::string_view bytes);
  // Closes the descriptor, for a writer that puts the bytes at `temp()` by
  // its path (an archive library renaming its own temporary over it, which
  // it makes no wider than the file it finds there); `place` then takes the
  // regular file it finds at that name.
  void hand_over();
  std::expected<void, FileError> place();
  // With `AtomicWrite::within`: where the file lands when that is out of it
  // (`out_to_existing`), its path with the links on the way resolved.
  const std::optional<std::filesystem::path>& lands_outside() const;

 private:
  struct State;
  friend struct StagedFileAccess;
  explicit StagedFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace varu::base
