// Writes a whole file atomically: a temporary file in the same folder,
// flushed to disk, then renamed over the target.
#pragma once

#include <filesystem>
#include <string_view>

#include "desktop/error.h"

namespace varu::desktop {

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace varu::desktop
