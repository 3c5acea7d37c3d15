#include "app/cached_manifest.h"

#include <fstream>
#include <sstream>

#include "core/http_cache.h"
#include "game/meta/manifest.h"
#include "game/meta/manifest_fetch.h"

namespace varu::app {

std::optional<std::pair<std::string, std::string>> cached_manifest_latest(const CoreState& core) {
  const std::string url = game::version_manifest_url();
  std::ifstream in(core::http_cache_path(core.http(), url), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream body;
  body << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto manifest = game::read_version_manifest(body.str(), url);
  if (!manifest || manifest->latest.release.empty()) return std::nullopt;
  return std::pair{manifest->latest.release, manifest->latest.snapshot};
}

}  // namespace varu::app
