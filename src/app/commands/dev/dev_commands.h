// The dev bench's commands that the application serves: every row of this
// folder, added to the command table in one call. Names start with "dev_",
// so the dispatcher refuses them while dev mode is off.
#pragma once

namespace varu::app {

class CommandTable;

void register_dev_commands(CommandTable& table);

}  // namespace varu::app
