// Setting a damaged data file aside: the file is renamed to its name with
// ".corrupt" appended, or, when that name is taken, ".corrupt.1",
// ".corrupt.2", ... so an earlier damaged copy is never overwritten. The
// rename refuses to replace, so two processes never pick the same name.
#pragma once

#include <filesystem>
#include <optional>
#include <sys/types.h>

#include "core/error.h"

namespace varu::core {

// Moves `file` aside and gives the new path. With `mode`, the moved file gets
// that mode. A failure is `Io` naming `file`; the file then stays where it is.
Result<std::filesystem::path> set_aside_corrupt(const std::filesystem::path& file,
                                                std::optional<mode_t> mode = std::nullopt);

}  // namespace varu::core
