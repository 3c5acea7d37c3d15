// The storage commands: where the data folder's space goes, and the
// clean-up of server resource packs and old logs.
#pragma once

namespace varu::app {

class CommandTable;

void add_storage_commands(CommandTable& table);

}  // namespace varu::app
