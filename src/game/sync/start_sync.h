// Turning settings sync on: the store starts empty, or as a copy of one
// instance's settings (all of its synced `options.txt` values whatever the
// groups say, its server list, command history and saved hotbars), and
// `config.json` records that sync is on, that the player has decided, and
// where the store's content came from. On a failure the config keeps its
// old state, so the start can be run again. Blocking.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/instance/instance_config.h"

namespace varu::game::sync {

struct SyncStartSource {
  std::string id;
  InstanceConfig instance;
};

core::Status start_sync(const core::Paths& paths, const std::optional<SyncStartSource>& source);

}  // namespace varu::game::sync
