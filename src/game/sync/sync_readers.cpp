/*
 * Plugs the store's real file readers into the status computation. Each callback gets the store
 * folder and reports failure through its result, which ends the status read with that error.
 */
#include "game/sync/sync_readers.h"

#include <nlohmann/json.hpp>

#include "game/sync/sync_config.h"
#include "game/sync/sync_store.h"

namespace varu::game::sync {

namespace fs = std::filesystem;

namespace {

// Readers over a store folder `<data>/sync` (the data folder is its parent).
SyncReaders store_readers() {
  SyncReaders r;
  r.config = [](const fs::path& dir) -> core::Result<SyncConfigView> {
    // The config reader takes the data folder, so the parent is passed: `/data/sync` gives
    // `/data`.
    SyncConfig c = VARU_TRY(read_sync_config(core::Paths{dir.parent_path()}));
    SyncConfigView view{.enabled = c.enabled, .decided = c.decided, .categories = c.categories, .groups = c.groups};
    if (c.source) view.source = std::make_shared<const nlohmann::ordered_json>(sync_source_json(*c.source));
    return view;
  };
  r.option_count = [](const fs::path& dir) -> core::Result<std::uint64_t> {
    return VARU_TRY(read_synced_options(dir)).size();
  };
  r.server_count = [](const fs::path& dir) -> core::Result<std::optional<std::uint64_t>> {
    // This read can set a damaged `servers.dat` aside, so asking for the status may change the
    // store. No list and zero entries stay distinct, as the waiting flag depends on it.
    auto list = VARU_TRY(read_synced_servers(dir));
    if (!list) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(list->size());
  };
  return r;
}

}  // namespace

core::Result<SyncStatus> read_sync_status(const core::Paths& paths) {
  return sync_store_status(sync_dir(paths), store_readers());
}

}  // namespace varu::game::sync
