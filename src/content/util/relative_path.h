// Paths that come from somebody else (a modpack's index, a share link, a
// record on disk): the check every such relative path passes before it
// touches the disk, its join under the folder it belongs to, and the proof
// that the folder which will hold a file lies inside that root once every
// link is resolved.
//
// Readers call `join_relative`; writers call `join_relative`, then
// `ensure_within` with the same root, and write only after both succeeded.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.h"

namespace varu::content {

// The parts of `path` split at "/" and "\" (a backslash is a separator, not
// a character), each one a name `content_file_name_ok` accepts. Otherwise
// `InvalidInput` "Unsafe path "{path}" ({reason})." with the reason "empty",
// "absolute" (a leading "/" or "\"), or the refused part's reason: doubled
// or trailing separators, ".", "..", drive colons, control characters and
// reserved device names are all refused.
core::Result<std::vector<std::string>> split_relative_path(std::string_view path);

// `root` with the parts of `relative` appended, one "/" before each unless
// the path so far is empty or ends in "/". Fails as `split_relative_path`.
// Touches nothing.
core::Result<std::filesystem::path> join_relative(const std::filesystem::path& root, std::string_view relative);

// Proves that the folder that will hold `target`, links resolved, lies
// inside `root` (compared part by part), creates it (with its missing
// parents), and proves it again. `InvalidInput` "No parent for {}." for a
// target without a parent, and "Unsafe path {target} (leaves {resolved
// root})." for one outside, refused before any folder is made; `Io` on the
// parent when it can't be made or resolved, on the root when it can't be
// resolved. The folders made stay; the file itself is not looked at.
core::Status ensure_within(const std::filesystem::path& root, const std::filesystem::path& target);

// The outcome of a file-system call that yields nothing, as a status: `Io` on
// `path` with the call's error.
core::Status with_path_error(std::error_code ec, const std::filesystem::path& path);

}  // namespace varu::content
