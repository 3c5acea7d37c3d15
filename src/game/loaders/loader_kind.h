// The loader vocabulary every loader list shares: display names of the
// loader kinds, one entry of a loader version list, and the coded errors for
// a loader or loader version that doesn't exist.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "game/instance/instance_config.h"

namespace varu::game {

// "Vanilla", "Fabric", "Quilt", "NeoForge", "Forge": the name in messages.
std::string_view loader_display_name(Loader loader);

// One entry of a loader version list, newest first in every list.
struct LoaderVersionInfo {
  std::string version;
  bool stable = false;
  bool recommended = false;
  bool operator==(const LoaderVersionInfo&) const = default;
};

// Area "loader_unavailable": "{loader} isn't available for Minecraft {mc}.",
// params loader, minecraft.
core::CoreError loader_unavailable_error(Loader loader, std::string_view minecraft);

// Area "loader_version_unknown": "{loader} Loader {version} doesn't exist for
// Minecraft {mc}.", params loader, version, minecraft.
core::CoreError loader_version_unknown_error(Loader loader, std::string_view minecraft, std::string_view version);

}  // namespace varu::game
