// The latest game versions as the stored copy of the version manifest names
// them, without the network.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/core_state.h"
#include "core/endpoints.h"

namespace varu::app {

// (latest release id, latest snapshot id) from the HTTP cache's copy of the
// version manifest; nothing when there is no copy, it can't be read or
// decoded, or it names no release. Its freshness isn't looked at. The copy
// is the one of the manifest's address under `endpoints`: give the ones the
// fetch uses, so that both see the same copy. Blocking.
std::optional<std::pair<std::string, std::string>> cached_manifest_latest(
    const CoreState& core, const core::Endpoints& endpoints = core::Endpoints::process());

}  // namespace varu::app
