// The latest game versions as the stored copy of the version manifest names
// them, without the network.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/core_state.h"

namespace varu::app {

// (latest release id, latest snapshot id) from the HTTP cache's copy of the
// version manifest; nothing when there is no copy, it can't be read or
// decoded, or it names no release. Its freshness isn't looked at. Blocking.
std::optional<std::pair<std::string, std::string>> cached_manifest_latest(const CoreState& core);

}  // namespace varu::app
