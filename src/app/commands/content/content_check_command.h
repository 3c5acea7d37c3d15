// content_check {instanceId, kind, request}, a row of the content group:
// what a change to the instance's content would lead to, before anything
// changes. Only mods of an instance with a loader are checked; other kinds
// and vanilla instances answer unchecked with four empty lists.
#pragma once

namespace varu::app {

class CommandTable;

void add_content_check_command(CommandTable& table);

}  // namespace varu::app
