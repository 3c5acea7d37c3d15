// Joins a base URL and a path with exactly one "/" between them.
#pragma once

#include <string>
#include <string_view>

namespace varu::core {

// Removes every trailing "/" of `base` and every leading "/" of `path` and
// joins them with one "/".
std::string url_join(std::string_view base, std::string_view path);

}  // namespace varu::core
