// The network side of the Java sources, all through the cached GET: Mojang's
// runtime index (fresh for a day), a runtime's file manifest (any cached copy
// is used, proved by its SHA-1) and Adoptium's latest-release query (fresh
// for a day).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/http/factories.h"
#include "game/java/adoptium.h"
#include "game/java/runtime_index.h"
#include "game/java/runtime_manifest.h"

namespace varu::game::java {

// The base URLs of the two services (tests point them at loopback fakes).
struct JavaSourceUrls {
  std::string mojang_meta;  // the index path is appended
  std::string adoptium_api = std::string(kAdoptiumApiBase);

  // Both from the endpoints table as the environment overrides it
  // (VARU_MOJANG_META_URL, VARU_ADOPTIUM_URL).
  static JavaSourceUrls defaults();
};

core::Result<RuntimeIndex> fetch_runtime_index(const core::Http& http, const JavaSourceUrls& urls);

// Fetches the manifest (any cached copy is used without a request) and
// proves it against `ref.sha1` (ASCII case ignored). On a mismatch the cached
// body is removed, so the next load fetches it again: `HashMismatch` {url}.
core::Result<RuntimeManifest> load_runtime_manifest(const core::Http& http, const ManifestRef& ref);

// The asset list of the latest JRE of `major` for this computer.
core::Result<std::vector<Asset>> query_adoptium(const core::Http& http, const JavaSourceUrls& urls, std::uint32_t major,
                                                std::string_view os);

}  // namespace varu::game::java
