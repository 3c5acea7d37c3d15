// One console command on a registered dev server, by the road its way of
// running allows: the attached console (the `stdin` FIFO and the lines
// printed afterwards), else the Steward plugin's `server_command` tool,
// else RCON.
#pragma once

#include <string_view>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/process/console_command.h"

namespace varu::dev {

// The server's answer, or the look-up's error, `InvalidInput` for a bad
// `until`, `dev_server_stopped` for a server that doesn't run, or the
// console's and RCON's errors.
core::Result<ConsoleAnswer> console_command(DevManager& manager, std::string_view id, const ConsoleRequest& request);

}  // namespace varu::dev
