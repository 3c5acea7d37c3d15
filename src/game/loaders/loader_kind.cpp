/*
 * Supplies the loader names people read and the two area errors built from them. Each error
 * carries its values twice: in the English sentence and as named params.
 */
#include "game/loaders/loader_kind.h"

#include <array>
#include <cstddef>

#include <fmt/format.h>

namespace varu::game {

namespace {
// Indexed by the `Loader` value, so a new loader needs its entry here at the same position as in
// the enum.
constexpr std::array<std::string_view, 5> kDisplayNames = {"Vanilla", "Fabric", "Quilt", "NeoForge", "Forge"};
}

std::string_view loader_display_name(Loader loader) { return kDisplayNames[static_cast<std::size_t>(loader)]; }

core::CoreError loader_unavailable_error(Loader loader, std::string_view minecraft) {
  const std::string name(loader_display_name(loader));
  return core::CoreError::area("loader_unavailable", fmt::format("{} isn't available for Minecraft {}.", name, minecraft),
                               {{"loader", name}, {"minecraft", std::string(minecraft)}});
}

// Keep "loader" as the first param: the profile tests read it by index.
core::CoreError loader_version_unknown_error(Loader loader, std::string_view minecraft, std::string_view version) {
  const std::string name(loader_display_name(loader));
  return core::CoreError::area(
      "loader_version_unknown", fmt::format("{} Loader {} doesn't exist for Minecraft {}.", name, version, minecraft),
      {{"loader", name}, {"version", std::string(version)}, {"minecraft", std::string(minecraft)}});
}

}  // namespace varu::game
