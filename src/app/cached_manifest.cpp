/*
 * Finds the manifest's cache file from its URL, decodes it and picks out the latest ids, turning
 * each failure into nothing.
 */
#include "app/cached_manifest.h"

#include "core/http/cache.h"
#include "core/util/fs.h"
#include "game/meta/manifest.h"
#include "game/meta/manifest_fetch.h"

namespace varu::app {

std::optional<std::pair<std::string, std::string>> cached_manifest_latest(const CoreState& core,
                                                                         const core::Endpoints& endpoints) {
  const std::string url = game::version_manifest_url(endpoints);
  auto bytes = core::read_whole_file(core::http_cache_path(core.http(), url));
  if (!bytes) return std::nullopt;
  auto manifest = game::read_version_manifest(*bytes, url);
  // Only the release is required; the snapshot id is passed on even when empty.
  if (!manifest || manifest->latest.release.empty()) return std::nullopt;
  return std::pair{manifest->latest.release, manifest->latest.snapshot};
}

}  // namespace varu::app
