// The launcher's self-update:
//   update_status   the current `UpdateStatus`
//   update_check    a check (and, for a newer release, its download, which
//                   goes on after the answer); answers the status once the
//                   check is over
//   update_install  installs the staged release and restarts the launcher;
//                   answers null, or the error
#pragma once

namespace varu::app {

class CommandTable;

void add_update_commands(CommandTable& table);

}  // namespace varu::app
