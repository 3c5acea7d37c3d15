// The world commands: the world list, and the backups of worlds (list,
// back up, restore, delete a backup, delete a world after backing it up).
#pragma once

#include <string_view>

#include "core/error.h"

namespace varu::app {

class CommandTable;

// A world or backup name: not empty, no leading ".", no NUL, "/" or "\";
// else `InvalidInput` "Invalid name \"{}\".".
core::Status check_world_name(std::string_view name);

void add_world_commands(CommandTable& table);

}  // namespace varu::app
