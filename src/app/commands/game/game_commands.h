// The instance commands of the front end: the instance list and record,
// create, duplicate, delete and repair, the version, Java and loader-version
// lists, the instance logs and screenshots, and launch and stop.
#pragma once

namespace varu::app {

class CommandTable;

// Adds the rows of the game/ folder: these, the worlds (worlds.h), the
// instance watch (watch_commands.h), screenshots (screenshot_commands.h),
// Boost (boost_commands.h), the server list (server_commands.h) and settings
// sync (sync_commands.h).
void register_game_commands(CommandTable& table);

}  // namespace varu::app
