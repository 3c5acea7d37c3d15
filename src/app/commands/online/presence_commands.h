// The presence command: `presence_page` (argument `page`, the front end's
// page name) sets the page Discord presence shows while no game runs, and
// answers null; without presence it does nothing.
#pragma once

namespace varu::app {

class CommandTable;

void add_presence_commands(CommandTable& table);

}  // namespace varu::app
