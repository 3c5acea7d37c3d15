#include "game/loader.h"

#include <cstddef>

namespace varu::game {

std::string_view loader_name(Loader loader) { return kLoaderNames[static_cast<std::size_t>(loader)]; }

std::optional<Loader> loader_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kLoaderNames.size(); ++i)
    if (kLoaderNames[i] == name) return static_cast<Loader>(i);
  return std::nullopt;
}

}  // namespace varu::game
