// Moving a file into place across folders and file systems, removing a
// path without following a link, and the swap of managed mod files into and
// out of an instance's mods folder built on the move.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace varu::content {

// Renames `from` to `to`. When the rename fails (another file system), the
// bytes are copied into a fresh sibling of `to` (created exclusively, never
// through a link), renamed over `to`, and `from` is deleted. Errors are `Io`
// on `to` when the copy fails and on `from` when deleting it fails.
core::Status move_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the regular file `from` (links followed) into a new file at `to`,
// created exclusively and never through a link, with `from`'s permission
// bits, flushed to disk unless `flush` is off (a copy of a whole folder
// that is thrown away on failure doesn't need each file on disk). Gives 0
// or the errno of the failure; a partial `to` is removed.
int copy_into_new_file(const std::filesystem::path& from, const std::filesystem::path& to, bool flush = true);

// Removes a path, links not followed: a folder with everything below it (a
// link inside is removed as a link), anything else by itself. Nothing there
// is no error; other failures are `Io` on the path.
core::Status remove_path(const std::filesystem::path& path);

// One file a managed swap places: its name in the target folder, the
// downloaded file, and the name of the file it replaces (empty: none).
struct Placement {
  std::string name;
  std::filesystem::path staged;
  std::string replaces;
};

// Creates `target` and `side` (with parents), moves aside into `side` every
// regular file (links followed) of `target` named by a placement's
// `replaces` (in placement order) or by `set_aside`, then moves each staged
// file to its name in `target`. Answers the names moved aside, in the order
// they moved. The first failing move is the error; moves made stay.
core::Result<std::vector<std::string>> swap_managed_files(const std::filesystem::path& target,
                                                          const std::filesystem::path& side,
                                                          const std::vector<Placement>& placements,
                                                          const std::vector<std::string>& set_aside);

// Undoes a swap, whole or cut short: removes each placed name from `target`
// (failures ignored), then moves each set-aside name that `side` holds as a
// regular file back into `target`. The first failing move is the error.
core::Status restore_managed_files(const std::filesystem::path& target, const std::filesystem::path& side,
                                   const std::vector<std::string>& placed, const std::vector<std::string>& set_aside);

}  // namespace varu::content
