// The launcher's whole command table: each command folder (app/, accounts/,
// game/, content/, online/, modpacks/, dev/) adds its rows here through its
// `register_…` function, once.
#pragma once

#include "app/commands/dispatcher.h"

namespace varu::app {

const CommandTable& command_table();

}  // namespace varu::app
