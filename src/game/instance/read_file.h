// Reads a whole file into memory, with the operating system's error kept so
// that callers can tell a missing file from other failures.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/util/fs.h"

namespace varu::game {

using core::read_whole_file;

// True when the error is an `Io` error of kind "no such file or directory".
bool is_not_found_io(const core::CoreError& e);

}  // namespace varu::game
