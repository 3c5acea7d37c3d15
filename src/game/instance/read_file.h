// Reads a whole file into memory, with the operating system's error kept so
// that callers can tell a missing file from other failures.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

namespace varu::game {

// The file's bytes, or `Io` on the path with the system error (ENOENT for a
// missing file or folder). Blocking.
core::Result<std::string> read_whole_file(const std::filesystem::path& path);

// True when the error is an `Io` error of kind "no such file or directory".
bool is_not_found_io(const core::CoreError& e);

}  // namespace varu::game
