// Atomic writes of the install's own data files that leave a file alone when
// it already holds exactly the new bytes: a re-install that changes nothing
// then costs a read instead of a flush to the device, and the file keeps its
// inode and modification time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::game {

// True when `path` is a regular file whose contents equal `bytes`. Any
// failure to look (missing, unreadable, another file type) is false. Blocking.
bool file_holds(const std::filesystem::path& path, std::string_view bytes);

// `core::write_atomic` unless the file already holds `bytes`. Blocking.
// Errors are the write's own.
core::Status write_atomic_if_changed(std::filesystem::path target, std::string bytes);

// The same with `core::write_cache_file`: renamed into place without a flush
// to the device first.
core::Status write_cache_if_changed(std::filesystem::path target, std::string bytes);

}  // namespace varu::game
