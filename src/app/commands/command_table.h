// The launcher's whole command table: every command group adds its rows
// here, once.
#pragma once

#include "app/commands/dispatcher.h"

namespace varu::app {

const CommandTable& command_table();

}  // namespace varu::app
