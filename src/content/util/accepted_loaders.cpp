/*
 * Maps a loader to the loader names whose content it accepts, its own name first, with one
 * addition that depends on the game version.
 */
#include "content/util/accepted_loaders.h"

namespace varu::content {

std::vector<std::string> accepted_loaders(game::Loader loader) {
  switch (loader) {
    case game::Loader::Vanilla: return {};
    case game::Loader::Fabric: return {"fabric"};
    case game::Loader::Quilt: return {"quilt", "fabric"};
    case game::Loader::NeoForge: return {"neoforge"};
    case game::Loader::Forge: return {"forge"};
  }
  // Reached only by a value that no case names, which then accepts nothing.
  return {};
}

std::vector<std::string> accepted_loaders_for_game(game::Loader loader, std::string_view game_version) {
  auto names = accepted_loaders(loader);
  if (loader == game::Loader::NeoForge && game_version == "1.20.1") names.emplace_back("forge");
  return names;
}

}  // namespace varu::content
