// Reads a whole small file (documents, records); nothing when it can't be read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varu::core::security {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace varu::core::security
