// Owner-only modes for the dev area's files that hold secrets (a server's
// `server.properties` holds its RCON password) and for the dev folder
// itself, and the rewrite of such a file that keeps the mode it has.
// Blocking file work.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace varu::dev {

// Makes `folder`, with its missing parents, and takes the group's and the
// others' permissions off it when it is the user's own.
core::Status make_owner_only_folder(const std::filesystem::path& folder);

// Takes the group's and the others' permissions off the regular file at
// `file` (not a link). Nothing to do when there is none.
core::Status make_owner_only_file(const std::filesystem::path& file);

// Writes `bytes` over `target` atomically, the file made owner-only and
// exclusively and then given `mode` (when set) before it takes the
// target's place: its text is never readable by more than that.
core::Status write_with_mode(const std::filesystem::path& target, std::string_view bytes, std::optional<unsigned> mode);

// Writes `bytes` as the new text of the file `name` in `folder`: an
// existing file keeps its mode, a new one is owner-only (0600). A link is
// written through to the file it leads to when that lies inside `folder`;
// a link leading out of it (or nowhere) is left as it is and nothing is
// written: the answer is then false.
core::Result<bool> rewrite_kept_file(const std::filesystem::path& folder, std::string_view name,
                                     std::string_view bytes);

}  // namespace varu::dev
