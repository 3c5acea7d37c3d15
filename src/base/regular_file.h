// Opening a file for reading from a folder a user or a game can write: the
// open never blocks (a FIFO or a device put where a file was expected opens
// at once and is refused), and the descriptor is used only when it is a
// regular file. Every such read in the launcher goes through here.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "base/unique_fd.h"

namespace varu::base {

// The error for something that is there but isn't a regular file (a FIFO,
// a socket, a device); folders give EISDIR.
inline constexpr int kNotRegularFile = -1;

// Opens `path` read-only (following links), close-on-exec, without blocking
// and without becoming the controlling terminal; the descriptor is returned
// blocking again once it is known to be a regular file. errno, EISDIR or
// `kNotRegularFile` when it can't be used.
std::expected<UniqueFd, int> open_regular_file(const char* path);

// The whole file, at most `limit` bytes (EFBIG past it).
std::expected<std::string, int> read_regular_file(const char* path, std::size_t limit);

}  // namespace varu::base
