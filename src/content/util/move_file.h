// Moving a file into place across folders and file systems, and removing
// a path without following a link.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace varu::content {

// Renames `from` to `to`. When the rename fails (another file system), the
// bytes are copied into a fresh sibling of `to` (created exclusively, never
// through a link), renamed over `to`, and `from` is deleted. Errors are `Io`
// on `to` when the copy fails and on `from` when deleting it fails.
core::Status move_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the regular file `from` (links followed) into a new file at `to`,
// created exclusively and never through a link, with `from`'s permission
// bits, flushed. Gives 0 or the errno of the failure; a partial `to` is
// removed.
int copy_into_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a path, links not followed: a folder with everything below it (a
// link inside is removed as a link), anything else by itself. Nothing there
// is no error; other failures are `Io` on the path.
core::Status remove_path(const std::filesystem::path& path);

}  // namespace varu::content
