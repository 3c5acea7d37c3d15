// What a path names, asked of the file system with one stat and no
// exceptions: a folder or a regular file, a link at the path followed or
// taken as it is. Each answer is false when the path can't be looked at.
#pragma once

#include <filesystem>

namespace varu::core {

// What a link at `path` leads to.
bool is_folder_followed(const std::filesystem::path& path);
bool is_regular_file_followed(const std::filesystem::path& path);

// `path` itself: a link is neither a folder nor a regular file.
bool is_own_folder(const std::filesystem::path& path);
bool is_own_regular_file(const std::filesystem::path& path);

}  // namespace varu::core
