// The one entry point for "which versions of this loader exist for this
// Minecraft version": forwards to the Fabric, Quilt or Forge/NeoForge list
// and keeps its order (newest first). Vanilla has an empty list. Blocking.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "game/loaders/loader_kind.h"
#include "game/loaders/loader_sources.h"

namespace varu::game {

core::Result<std::vector<LoaderVersionInfo>> loader_versions_for(const LoaderSources& sources,
                                                                std::string_view minecraft, Loader loader);

// The version chosen when none is asked for: the first recommended entry,
// else the first stable one, else the first; none for an empty list.
std::optional<std::string> pick_loader_version(const std::vector<LoaderVersionInfo>& list);

// The list as the front end reads it: {version, stable, recommended only
// when true} in its order.
nlohmann::ordered_json loader_versions_json(const std::vector<LoaderVersionInfo>& versions);

}  // namespace varu::game
