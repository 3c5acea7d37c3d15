// Copies an instance folder's files into a new instance folder for a
// duplicate. Left behind: the top-level `logs`, `instance.json` and `natives`,
// and the per-run files `.varu/staging`, `.varu/sync-snapshot.json`,
// `.varu/share/sent.json`, `.varu/running.json`, `.varu/launch.args` and
// `.varu/cds`. Symbolic links are re-created as links (never followed); big
// mod, shader and resource pack archives are hard-linked when possible.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.h"

namespace varu::game {

// The bytes copied or linked. The first hard error stops the copy (files
// already copied stay). Blocking.
core::Result<std::uint64_t> copy_files(const std::filesystem::path& source, const std::filesystem::path& dest);

}  // namespace varu::game
