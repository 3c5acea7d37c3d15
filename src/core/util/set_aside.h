// Setting a damaged data file aside: it is renamed out of the way so that
// the system can go on with defaults while the user keeps the bytes.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace varu::core {

// Renames `path` to "<name>.corrupt" in the same folder, or to
// "<name>.corrupt-2", "<name>.corrupt-3", ... when earlier copies exist:
// an earlier set-aside copy is never replaced. Logs a warning under
// `log_target` saying where the file went (the caller logs why), and gives
// that path. `Io` on `path` when the rename fails.
Result<std::filesystem::path> set_aside_damaged(const std::filesystem::path& path, std::string_view log_target);

// Before a data file is replaced whose last read had to leave it in place
// (it couldn't be read, or it was damaged and the set-aside failed): sets it
// aside now, so that its bytes are never overwritten. Success when nothing
// is in the way any more (the file has gone, or it moved); the rename's `Io`
// error when it is still there, and then the caller must not write.
Status set_aside_before_replace(const std::filesystem::path& path, std::string_view log_target);

}  // namespace varu::core
