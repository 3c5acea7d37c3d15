// The undo snapshot a retarget leaves, rows of the content group:
//   instance_retarget_kept {instanceId}  null, or {gameVersion, loader,
//       loaderVersion?, optimized?, changedAt}: what an undo goes back to.
//   instance_retarget_undo {instanceId}  the task that puts the snapshot back
//       and the record's version facts with it; `nothing_to_undo` without a
//       snapshot, then `retarget_game_running` while the game runs. A busy
//       instance answers the task it runs.
//   instance_retarget_discard {instanceId, changedAt}  deletes the snapshot
//       whose `changedAt` is exactly the one given; null in every case.
// A damaged `undo.json` counts as no snapshot for all three.
#pragma once

namespace varu::app {

class CommandTable;

void add_retarget_undo_commands(CommandTable& table);

}  // namespace varu::app
