// Installing a downloaded Adoptium archive: checksum check, unpacking into
// the staging folder, marker, and the move into place. Runs on the blocking
// pool under the caller's "java:<name>" lock.
#pragma once

#include <filesystem>

#include "core/error.h"
#include "game/java/adoptium.h"

namespace varu::game::java {

// Gives the runtime's `bin/java`. A runtime folder that already holds a
// marker of the same checksum is taken as it is; an archive whose SHA-256
// differs from the plan's is deleted and reported as `HashMismatch`.
core::Result<std::filesystem::path> install_adoptium_archive(const AdoptiumPlan& plan);

}  // namespace varu::game::java
