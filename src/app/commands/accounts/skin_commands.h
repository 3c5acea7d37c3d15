// The skin commands: the local skin library (list, add a file, rename or
// change the arm model, delete), the wardrobe of a Microsoft account (read,
// apply a library skin, reset the skin, choose or hide a cape) and copying
// another player's skin into the library.
#pragma once

#include "app/commands/dispatcher.h"

namespace varu::app {

void add_skin_commands(CommandTable& table);

}  // namespace varu::app
