// The world commands: the world list, and the backups of worlds (list,
// back up, restore, delete a backup, delete a world after backing it up),
// each over `game/instance/world_ops.h`.
#pragma once

namespace varu::app {

class CommandTable;

void add_world_commands(CommandTable& table);

}  // namespace varu::app
