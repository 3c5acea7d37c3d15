#include "app/commands/dev/dev_commands.h"

#include "app/commands/dev/dev_clients.h"
#include "app/commands/dispatcher.h"

namespace varu::app {

void register_dev_commands(CommandTable& table) { add_dev_client_commands(table); }

}  // namespace varu::app
