// Writes a whole file atomically (the shared writer, without creating
// missing folders), its failure as the desktop layer's error.
#pragma once

#include <filesystem>
#include <string_view>

#include "desktop/error.h"

namespace varu::desktop {

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace varu::desktop
