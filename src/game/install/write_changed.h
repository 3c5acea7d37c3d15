// Atomic writes of the install's own data files that leave a file alone when
// it already holds exactly the new bytes: a re-install that changes nothing
// then costs a read instead of a flush to the device, and the file keeps its
// inode and modification time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/ahead.h"
#include "core/error.h"

namespace varu::game {

// True when `path` is a regular file whose contents equal `bytes`. Any
// failure to look (missing, unreadable, another file type) is false. Blocking.
bool file_holds(const std::filesystem::path& path, std::string_view bytes);

// `core::write_atomic` unless the file already holds `bytes`. Blocking.
// Errors are the write's own.
core::Status write_atomic_if_changed(std::filesystem::path target, std::string bytes);

// The same with `core::swap_cache_file`: not flushed to the device first, and
// swapped with the old file, whose bytes stay under the temporary name given
// back (none when the file was left alone or renamed over) until the caller
// removes it.
core::Result<std::optional<std::filesystem::path>> write_cache_if_changed(std::filesystem::path target,
                                                                         std::string bytes);

// Removes the old bytes `write_cache_if_changed` gave back, begun on the
// blocking pool. The removal runs whatever becomes of the handle: the last
// holder to let it go does it itself when no pool thread has begun it (a
// dropped `Ahead` would skip it and leave the file behind), or waits for the
// pool thread that has. A failure is logged; the status is always success.
std::shared_ptr<core::async::Ahead<core::Status>> remove_swapped_out(std::filesystem::path old);

}  // namespace varu::game
