// The world operations of an instance as the front end asks for them: the
// world list, the backups, and backing up, deleting and restoring a world,
// each of the last three run as a task of its own ("world_backup",
// "world_delete", "world_restore", titled with the world's name) that ends
// with the operation's result. A change of a world first checks the name,
// that the instance loads and that none of its games or tasks runs, and
// holds the world's guard until it ends. Blocking.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "game/instance/world_backups.h"
#include "game/instance/world_list.h"
#include "game/state/game.h"

namespace varu::game {

// The instance's worlds; the instance must load.
core::Result<std::vector<WorldInfo>> instance_worlds(const Game& game, std::string_view instance_id);
// The instance's world backups, newest first; the instance must load.
core::Result<std::vector<WorldBackup>> instance_world_backups(const Game& game, std::string_view instance_id);

// Backs `world` up.
core::Result<WorldBackup> back_up_instance_world(const Game& game, std::string_view instance_id,
                                                 std::string_view world);
// Backs `world` up, then deletes it; answers the backup.
core::Result<WorldBackup> delete_instance_world(const Game& game, std::string_view instance_id, std::string_view world);
// Restores the backup `file` over its world, or beside it as `copy_name`.
core::Result<RestoreOutcome> restore_instance_world(const Game& game, std::string_view instance_id,
                                                    std::string_view file, std::optional<std::string> copy_name);
// Deletes the backup `file`; a file that is gone already is no error.
core::Status delete_instance_world_backup(const Game& game, std::string_view instance_id, std::string_view file);

}  // namespace varu::game
