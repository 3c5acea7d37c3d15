// What an instance follows and the commands that change it: the status of
// its modpack link and backup, stopping and resuming following the pack,
// and removing the backup of the last update.
//
// An instance follows a pack while its `source` is the Modrinth variant;
// unlinking keeps that link in `modpack.json` so that relinking can bring it
// back. `instance.json` changes only under the instance-record lock, read
// afresh; the modpack record is read and written outside it.
//
// Everything blocks; the commands run it from the blocking pool. Log target
// `varu_launcher_lib::commands::modpack`.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "content/modrinth/client.h"
#include "content/mrpack/backup.h"
#include "content/mrpack/version_list.h"
#include "core/error.h"
#include "core/util/paths.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_summary.h"
#include "game/state/game.h"

namespace varu::content {

struct ModpackStatus {
  bool linked = false;
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  std::string name;
  std::string version_number;
  bool updatable = true;
  std::optional<BackupSummary> backup;
};

// The compact answer: keys in their fixed order, absent ones left out.
nlohmann::ordered_json modpack_status_json(const ModpackStatus& status);

// The instance's modpack state; nothing when it neither follows a pack nor
// has a record. A damaged record is logged ("{id}: {error}") and counts as
// none; an unreadable backup is left out.
core::Result<std::optional<ModpackStatus>> modpack_status(const game::Game& game, std::string_view instance_id);

// Stops following: the record (when there is one) keeps the source's link,
// then the source goes. `modpack_not_linked` when the instance follows no
// Modrinth pack; a record that can't be read or written fails before
// `instance.json` changes.
core::Result<game::InstanceSummary> unlink_modpack(const std::shared_ptr<game::Game>& game,
                                                   std::string_view instance_id);

// Follows the record's link again. `modpack_relink_source` when the instance
// has any source; `modpack_not_linked` "This instance has no modpack to
// follow again." without a record or a link in it.
core::Result<game::InstanceSummary> relink_modpack(const std::shared_ptr<game::Game>& game,
                                                   std::string_view instance_id);

// The versions of the pack the instance follows and the one to update to;
// `fresh` empties the client's caches first. `modpack_not_linked` when the
// instance follows no Modrinth pack; Modrinth's errors as they come.
core::Result<ModpackVersionList> followed_pack_versions(const game::Game& game, ModrinthClient& client,
                                                        std::string_view instance_id, bool fresh);

// Removes the backup of the instance's last update; none (or no such
// instance) is success. The instance record is not read.
core::Status discard_modpack_backup(const core::Paths& paths, std::string_view instance_id);

// Writes `instance.json` under the instance-record lock, read afresh.
core::Status change_instance_record(game::Game& game, std::string_view id,
                                    const std::function<void(game::InstanceConfig&)>& change);

}  // namespace varu::content
