// Moving a file into place across folders and file systems.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace varu::content {

// Renames `from` to `to`. When the rename fails (another file system), the
// bytes are copied into a fresh sibling of `to` (created exclusively, never
// through a link), renamed over `to`, and `from` is deleted. Errors are `Io`
// on `to` when the copy fails and on `from` when deleting it fails.
core::Status move_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace varu::content
