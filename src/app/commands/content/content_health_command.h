// content_health {instanceId}, a row of the content group: whether the
// instance's mods go together, {checked, ok, problems, warnings}; a vanilla
// instance answers unchecked and nothing is read.
#pragma once

namespace varu::app {

class CommandTable;

void add_content_health_command(CommandTable& table);

}  // namespace varu::app
