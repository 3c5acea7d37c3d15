// Fetching the version manifest and version documents through the shared
// HTTP cache. Blocking (file reads and requests): run on the blocking pool.
#pragma once

#include <string>

#include "core/async/cancel_token.h"
#include "core/endpoints.h"
#include "core/error.h"
#include "core/http/cache.h"
#include "core/http/factories.h"
#include "game/meta/manifest.h"
#include "game/meta/version_json.h"

namespace varu::game {

// The manifest's URL: the game metadata base with "/mc/game/version_manifest_v2.json".
std::string version_manifest_url(const core::Endpoints& endpoints = core::Endpoints::process());

// The manifest under the caller's freshness rule: a fresh stored copy without
// a request, else a conditional request; a stored copy of any age stands in
// (with a warning) when the server can't be reached or answers 429 or 5xx.
core::Result<VersionManifest> fetch_version_manifest(core::Freshness freshness, const core::Http& http,
                                                     const core::Endpoints& endpoints = core::Endpoints::process(),
                                                     const core::async::CancelToken* cancel = nullptr);

// One version's document from its manifest entry. A stored copy is used
// while its SHA-1 matches the entry's (compared without ASCII case); a copy
// that no longer matches is deleted and fetched once more, and a second
// mismatch is `HashMismatch` {entry url, entry sha1, actual}.
core::Result<VersionJson> fetch_version_json(const core::Http& http, const ManifestEntry& entry,
                                             const core::async::CancelToken* cancel = nullptr);

}  // namespace varu::game
