/*
 * Fetches metadata through the functions in the game's options: one path turns the version
 * manifest into a JSON list, the other fetches manifest and runtime index and keeps neither
 * result.
 */
#include "game/state/version_list.h"

#include <nlohmann/json.hpp>

#include <future>

#include "core/log.h"

namespace varu::game {

namespace {

// Copies the three texts unchanged.
VersionListEntry version_list_entry(const ManifestEntry& entry) { return {entry.id, entry.type, entry.release_time}; }

}  // namespace

nlohmann::ordered_json versions_list_json(const VersionManifest& manifest) {
  // Made an array explicitly, so an empty manifest gives [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : manifest.versions) {
    VersionListEntry v = version_list_entry(e);
    out.push_back(nlohmann::ordered_json{{"id", v.id}, {"type", v.type}, {"releaseTime", v.release_time}});
  }
  return out;
}

core::Result<nlohmann::ordered_json> versions_list(const Game& game) {
  return versions_list_json(VARU_TRY(game.options().fetch_version_manifest()));
}

void prefetch_metadata(const Game& game) {
  // Both fetches run at once; each may block on the network.
  auto manifest = std::async(std::launch::async, [&] { return game.options().fetch_version_manifest(); });
  // Runs on the calling thread while the manifest is fetched on another; `get` then waits for that
  // one, so `game` outlives its use there.
  core::Status index = game.options().fetch_runtime_index();
  auto m = manifest.get();
  // When both fetches fail, only the manifest's error is logged.
  if (!m)
    core::log::debug("varu_game::game", "metadata not prefetched: {}", m.error().to_string());
  else if (!index)
    core::log::debug("varu_game::game", "metadata not prefetched: {}", index.error().to_string());
}

}  // namespace varu::game
