// The one entry point for "which versions of this loader exist for this
// Minecraft version": forwards to the Fabric, Quilt or Forge/NeoForge list
// and keeps its order (newest first). Vanilla has an empty list. Blocking.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "game/loaders/loader_kind.h"
#include "game/loaders/loader_sources.h"

namespace varu::game {

core::Result<std::vector<LoaderVersionInfo>> loader_versions_for(const LoaderSources& sources,
                                                                std::string_view minecraft, Loader loader);

}  // namespace varu::game
