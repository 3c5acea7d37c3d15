// Text forms of a path's name: its last normal component and its display
// text with invalid UTF-8 replaced.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varu::core {

// The last component of a path when it is a normal name, as raw bytes.
// Trailing separators and "." steps are passed over ("a/./" names "a"); a
// path ending in "..", a root or an empty path has none.
// The view points into `path`, so a temporary path is refused.
std::optional<std::string_view> last_normal_name(const std::filesystem::path& path);
std::optional<std::string_view> last_normal_name(std::filesystem::path&& path) = delete;

// The path as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string path_display(const std::filesystem::path& path);

}  // namespace varu::core
