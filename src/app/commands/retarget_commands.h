// Moving an instance to another game version or loader, rows of the content
// group:
//   instance_retarget_plan {instanceId, gameVersion, loader, loaderVersion?}
//       the preview: which mods stay, which are turned off and why, which
//       turned-off mods come back, what gets installed and whether the
//       optimized pack stays. Changes nothing but Modrinth links.
#pragma once

namespace varu::app {

class CommandTable;

void add_retarget_commands(CommandTable& table);

}  // namespace varu::app
