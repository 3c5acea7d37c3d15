// The server directory commands: one page of the directory's list
// (`discover_servers`, argument `query` and `refresh`), the directory entry of a typed address
// (`discover_find`), one server's detail (`discover_server`) and one
// server's player history over a range (`discover_history`), each answered
// as {"data", "fetchedAt", "stale"} from the shared Minetric client.
#pragma once

#include "app/commands/dispatcher.h"

namespace varu::app {

void add_discover_commands(CommandTable& table);

}  // namespace varu::app
