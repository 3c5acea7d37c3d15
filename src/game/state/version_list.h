// The game version list of the `versions_list` command, and the start-up
// prefetch that warms the metadata caches.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "core/error.h"
#include "game/meta/manifest.h"
#include "game/state/game.h"

namespace varu::game {

// One version as the list shows it; written under these keys in this order.
struct VersionListEntry {
  std::string id;
  std::string type;
  std::string release_time;
  bool operator==(const VersionListEntry&) const = default;
};

// Every manifest entry in the manifest's order as {id, type, releaseTime}, as the list answers them.
nlohmann::ordered_json versions_list_json(const VersionManifest& manifest);

// The fetched manifest's list (versions_list_json).
core::Result<nlohmann::ordered_json> versions_list(const Game& game);

// Fetches the version manifest and the Java runtime index to fill the HTTP
// cache; one debug line names the first failure. Never fails.
void prefetch_metadata(const Game& game);

}  // namespace varu::game
