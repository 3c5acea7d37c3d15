// Moving an instance to another game version or loader, rows of the content
// group:
//   instance_retarget_plan {instanceId, gameVersion, loader, loaderVersion?}
//       the preview: which mods stay, which are turned off and why, which
//       turned-off mods come back, what gets installed and whether the
//       optimized pack stays. Changes nothing but Modrinth links.
//   instance_retarget {same}  the move as the instance's one task; a busy
//       instance answers the task it runs, whatever its kind.
//   instance_retarget_kept, instance_retarget_undo, instance_retarget_discard
//       the undo snapshot the move leaves (retarget_undo_commands.h).
#pragma once

namespace varu::app {

class CommandTable;

void add_retarget_commands(CommandTable& table);

}  // namespace varu::app
