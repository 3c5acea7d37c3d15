// A path as the file system resolves it, for comparing and keying folders,
// and where a path below a folder leads once its links are followed.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace varu::core {

// The absolute path with links, "." and ".." resolved when the path exists;
// otherwise (missing, unreadable, or holding a NUL byte, which the system
// would cut the path at) the path as given.
std::filesystem::path canonical_or_given(const std::filesystem::path& path);

// True when `inner` begins with `outer`, part by part: /a/bc doesn't begin
// with /a/b. Touches nothing.
bool path_begins_with(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The first part of `relative` below `root`, taken from the front with the
// last one included, that is a link whose target (resolved) lies inside none
// of the `within` folders (each given resolved), or a link that can't be
// resolved: the parts up to it joined by "/". Nothing when every link on the
// way stays inside, or from the first part that doesn't exist on (nothing
// below it can be a link). Blocking: one lstat a part.
std::optional<std::string> first_link_out(const std::filesystem::path& root, const std::filesystem::path& relative,
                                          std::span<const std::filesystem::path> within);

}  // namespace varu::core
