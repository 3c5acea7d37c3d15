/*
 * Empties the store, fills it again from one instance's game folder when a source is given, and
 * then saves the configuration with sync on. A file the instance doesn't have is skipped, and the
 * store stays without it. The configuration is written last, after every copy has succeeded.
 */
#include "game/sync/start_sync.h"

#include <filesystem>

#include "core/command_error.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/sync/options_file.h"
#include "game/sync/options_merge.h"
#include "game/sync/sync_config.h"
#include "game/sync/sync_store.h"

namespace varu::game::sync {

namespace fs = std::filesystem;

core::Status start_sync(const core::Paths& paths, const std::optional<SyncStartSource>& source) {
  // Read before anything is deleted: a damaged configuration ends the start with the store
  // untouched, and the categories and groups already chosen carry over.
  SyncConfig config = VARU_TRY(read_sync_config(paths));
  const fs::path store = sync_dir(paths);
  // Old content must go first, or a file the new source lacks would survive from the earlier
  // store. Removing a file that isn't there sets no error, so a repeated start passes.
  for (std::string_view name : {std::string_view("options.json"), std::string_view("servers.dat"), kCommandHistory, kHotbars}) {
    std::error_code ec;
    fs::remove(store / name, ec);
    if (ec) return core::fail(core::CoreError::io(store / name, ec));
  }
  const std::string at = core::now_rfc3339();
  if (!source) {
    config.source = SyncSource{.kind = "empty", .at = at};
  } else {
    const fs::path game_dir = instance_game_dir(paths, source->id);
    if (auto text = VARU_TRY(core::read_file_if_present(game_dir / "options.txt"))) {
      const OptionsFile file = parse_options_file(core::utf8_lossy(*text));
      // The file's own lines decide the format; the instance's game version is only the fallback
      // when they don't show one.
      const KeybindFormat format = keybind_format(file.lines).value_or(
          uses_legacy_keybinds(source->instance.game_version) ? KeybindFormat::Legacy : KeybindFormat::Modern);
      VARU_TRY_VOID(write_synced_options(store, collect_options(file, format)));
    }
    if (auto bytes = VARU_TRY(core::read_file_if_present(game_dir / "servers.dat"))) {
      // An undecodable server list is logged and skipped so that the remaining files are still
      // copied; a failed read or write ends the start.
      if (auto entries = read_servers_dat(*bytes))
        VARU_TRY_VOID(write_synced_servers(store, *entries));
      else
        core::log::warn("varu_game::sync", "{}: servers.dat not read ({})", source->id,
                        core::error_detail(entries.error()).value_or(""));
    }
    for (std::string_view name : {kCommandHistory, kHotbars})
      if (auto bytes = VARU_TRY(core::read_file_if_present(game_dir / name)))
        VARU_TRY_VOID(core::write_atomic(store / name, *bytes));
    config.source =
        SyncSource{.kind = "instance", .instance_id = source->id, .name = source->instance.name, .at = at};
  }
  config.enabled = config.decided = true;
  return write_sync_config(paths, config);
}

}  // namespace varu::game::sync
