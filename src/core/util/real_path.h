// A path as the file system resolves it, for comparing and keying folders.
#pragma once

#include <filesystem>

namespace varu::core {

// The absolute path with links, "." and ".." resolved when the path exists;
// otherwise (missing, unreadable, or holding a NUL byte, which the system
// would cut the path at) the path as given.
std::filesystem::path canonical_or_given(const std::filesystem::path& path);

}  // namespace varu::core
