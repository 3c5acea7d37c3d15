// A safe file name for a content folder made of a name from the network.
#pragma once

#include <string>
#include <string_view>

namespace varu::content {

// Control characters (below U+0020, U+007F to U+009F) and " * / : < > ? \ |
// become "_"; trailing dots and spaces go; the name is cut to 200 bytes at a
// character boundary; a result that is empty, starts with "." or is refused
// by `content_file_name_ok` gets "_" in front. Never fails.
std::string sanitize_download_name(std::string_view name);

}  // namespace varu::content
