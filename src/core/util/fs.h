// Blocking file helpers: the atomic write every data file goes through, the
// owner-only variant for private files, unique folder creation, folder
// listings, joining a
// relative path from outside input under a root without leaving it, and the
// stamp that tells whether a file changed since it was last read.
//
// All of these block on the disk; code on the worker pool runs them through
// `run_blocking`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"
#include "core/error.h"

namespace varu::core {

// The temporary sibling a write of `target` stages into:
// "." + file name + "." + pid + "-" + n + ".tmp", in the target's folder,
// where n is a random 64-bit number, so that no other user can guess the
// name and plant a file or a link there first; the pid keeps the name
// sweepable once its process is gone. Touches no disk.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Writes `bytes` to a temporary sibling, flushes it to the device and
// renames it over `target`, creating missing parent folders first. The
// temporary is created exclusively and owner-only (0600) and is given the
// file's final mode before the rename: an existing file's own mode (a
// rewrite never widens what the user narrowed), 0666 less the umask for a
// new one. On failure the target is left as it was and the temporary file
// is removed. A link at `target` is written through to the user's own
// file it leads to, or refused (see `base::write_atomic`). Errors are `Io`
// naming the parent folder (when it can't be created) or the target.
Status write_atomic(const std::filesystem::path& target, std::string_view bytes);
Status write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// As `write_atomic`, but not flushed to the device before the rename: for
// cache files, which a crash may leave empty or missing and which are then
// made again. Readers still never see a partly written file.
Status write_cache_file(const std::filesystem::path& target, std::string_view bytes);

// As `write_cache_file`, but swapped with the target (`base::write_swapping`):
// gives back the temporary file now holding the old bytes, for the caller to
// remove, or nothing when there was no target or it was renamed over.
Result<std::optional<std::filesystem::path>> swap_cache_file(const std::filesystem::path& target,
                                                             std::string_view bytes);

// The one writer of files that hold a secret (passwords, tokens, forwarding
// secrets): as `write_atomic`, but the temporary is created exclusively with
// mode 0600 from its first byte (a leftover of the same name makes it take
// another), an existing file keeps its mode narrowed to 0600 (a 0400 stays
// 0400), and a new one is 0600. An existing file owned by another
// user is refused with `Io` naming it. A link at `target` is written
// through to the user's own file it leads to (see `base::write_atomic`).
Status write_private_file(const std::filesystem::path& target, std::string_view bytes);
Status write_private_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// As `write_atomic`, the new file given `mode` (when set) before it takes
// the target's place, for a file that must keep what it was (a runnable
// script stays runnable); over an existing file the group's and the
// others' bits are never wider than that file's.
Status write_file_with_mode(const std::filesystem::path& target, std::string_view bytes,
                            std::optional<unsigned> mode);

// Creates `parent` (with its parents) and then one new folder in it, named
// `name`, else "name-2", "name-3", ... The creation itself is the test, so
// concurrent callers never get the same folder. Gives the folder name made.
// A name holding "/" or NUL is refused with `InvalidInput`.
Result<std::string> create_unique_dir(const std::filesystem::path& parent, std::string_view name);

// Which entries a folder listing keeps, by the entry's own type (a link is
// not followed, so a link to a folder is neither a folder nor a file).
enum class EntryKinds { All, Folders, Files };

// A folder's entries, in the order the system lists them, and the failure
// that ended the listing: the folder's opening (then there are no entries)
// or the reading of its next entry (then `entries` holds those read before
// it). `error` is empty when the whole folder was listed. "." and ".." are
// never listed. An entry whose type can't be read is left out of a listing
// of only folders or files.
struct FolderListing {
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code error;
};

// Lists `folder` (links to it followed), keeping the entries of `kinds`.
// Blocking.
FolderListing list_folder(const std::filesystem::path& folder, EntryKinds kinds = EntryKinds::All);

// The paths of `list_folder`'s entries, for callers to whom a folder that
// can't be listed has no entries. Blocking.
std::vector<std::filesystem::path> folder_paths(const std::filesystem::path& folder,
                                                EntryKinds kinds = EntryKinds::All);

// Whether `folder` can be opened and holds at least one entry. Blocking.
bool folder_has_entries(const std::filesystem::path& folder);

// Joins `relative` (outside input, "/"-separated) under `root`. "." parts and
// repeated separators are dropped; an absolute path, any ".." part, a
// backslash anywhere or a path with no name at all is refused with
// `InvalidInput` ("Unsafe path "{}"."). Does not look at the disk.
Result<std::filesystem::path> checked_relative_path(const std::filesystem::path& root, std::string_view relative);

// Modification time and size of a file, following symbolic links.
struct FileStamp {
  std::int64_t mtime_secs = 0;
  std::uint32_t mtime_nanos = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `path`, or nothing when its metadata can't be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The most a data file read whole may hold, unless the caller gives its own
// bound: a damaged or hostile file can't take memory and time without end.
inline constexpr std::uint64_t kWholeFileLimit = 64ull << 20;

// The file's bytes, or `Io` on the path with the system error (ENOENT for a
// missing file or folder). Only a regular file is read: its type is checked
// before it is opened, and it is opened without blocking, so a FIFO or a
// device in its place fails at once (`Io`, "not a regular file"; a folder
// keeps EISDIR). A file larger than `limit` fails as `InvalidData` {path,
// "larger than {limit} bytes"} without being read. Blocking.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t limit = kWholeFileLimit);

// Opens a regular file (through links) read-only and close-on-exec, checking
// its type before and after opening without blocking, so a FIFO or device
// fails at once (`Io`, "not a regular file"; a folder EISDIR; ENOENT when
// missing). Gives the descriptor, in blocking mode.
Result<base::UniqueFd> open_regular_file(const std::filesystem::path& path);

// Copies the rest of the open file `in` onto `out` from their current
// offsets: in the kernel (copy_file_range) where the two file systems allow,
// else through a buffer. The bytes copied, or the errno of the read or write
// that failed. Blocking.
std::expected<std::uint64_t, int> copy_remaining_bytes(int in, int out);

// As `read_whole_file`, but nothing when the file doesn't exist.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path,
                                                        std::uint64_t limit = kWholeFileLimit);

// The file's bytes; none when it is missing, and none with a warning under
// `log_target` when it can't be read: for caches and markers whose absence is
// normal and whose damage must not stop the caller. Blocking.
std::optional<std::string> read_file_or_warn(const std::filesystem::path& path, std::string_view log_target,
                                             std::uint64_t limit = kWholeFileLimit);

// True for the error `read_whole_file` gives for a file over its limit.
bool is_over_limit(const CoreError& error);

// True when the error is an `Io` error of kind "no such file or directory".
bool is_not_found(const CoreError& error);

}  // namespace varu::core
