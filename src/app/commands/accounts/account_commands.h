// The account commands: the list, adding an offline account, removing one,
// choosing the active one, and the two Microsoft sign-ins with their cancel.
#pragma once

#include "app/commands/dispatcher.h"

namespace varu::app {

// Adds the rows of the accounts/ folder: these and the skins
// (skin_commands.h).
void register_account_commands(CommandTable& table);

}  // namespace varu::app
