// The sync status as the sync commands answer it, read from the store's own
// files: its `config.json`, the values of `options.json` and the entries of
// `servers.dat`.
#pragma once

#include "core/error.h"
#include "core/util/paths.h"
#include "game/sync/sync_status.h"

namespace varu::game::sync {

// The status of `<data>/sync`. Blocking.
core::Result<SyncStatus> read_sync_status(const core::Paths& paths);

}  // namespace varu::game::sync
