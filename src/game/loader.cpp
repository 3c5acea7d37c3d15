/*
 * Turns loader values into names and back by position in `kLoaderNames`, so the table and the enum
 * must keep the same order.
 */
#include "game/loader.h"

#include <cstddef>
#include <string>

#include "base/ascii.h"
#include "core/util/utf8.h"

namespace varu::game {

std::string_view loader_name(Loader loader) { return kLoaderNames[static_cast<std::size_t>(loader)]; }

std::optional<Loader> loader_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kLoaderNames.size(); ++i)
    if (kLoaderNames[i] == name) return static_cast<Loader>(i);
  return std::nullopt;
}

std::optional<Loader> loader_from_name_loose(std::string_view name) {
  const std::string lower = base::lower_ascii(core::trim_unicode(name));
  // Runs after trimming, so "  " is empty here too and gives vanilla.
  if (lower.empty() || lower == "minecraft") return Loader::Vanilla;
  return loader_from_name(lower);
}

}  // namespace varu::game
