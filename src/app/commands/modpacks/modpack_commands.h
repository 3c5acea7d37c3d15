// The modpack commands that make a new instance, each answering
// {"instance": its summary, "task": its install task's record}:
//   modpack_install {projectId, versionId?, name?}
//       a Modrinth modpack project (id or slug), the version given or the
//       best one; the task (kind "modpack_install", projectId the project's
//       own id) fetches, installs and records the pack, then the game.
//   modpack_import_file {path, allowForeignHosts, name?}
//       a `.mrpack` file on disk; a pack downloading from hosts outside the
//       trusted ones is refused (`modpack_foreign_hosts`, nothing made)
//       unless allowForeignHosts is true.
//
// The modpack link commands, each {instanceId}:
//   modpack_status          what the instance follows, its record and the
//                           backup of its last update; null when it follows
//                           nothing and has no record
//   modpack_unlink          stops following (the record keeps the link);
//                           answers the instance's summary
//   modpack_relink          follows the record's link again; the summary
//   modpack_discard_backup  removes the backup of the last update; null
//   modpack_versions {instanceId, fresh?}
//       the followed pack's versions and the one to update to
//   modpack_updates  the last periodic check's result, {updates, checkedAt?}
//
//   instance_export {instanceId, spec, path}
//       writes the instance as a `.mrpack` at path (the extension ensured)
//       under a task of kind "export"; answers {path, linked, included,
//       sizeBytes, offline}
#pragma once

#include <expected>

#include "app/commands/command_call.h"
#include "content/mrpack/new_instance.h"

namespace varu::app {

class CommandTable;

void register_modpack_commands(CommandTable& table);

// What the modpack and share tasks need that only the application holds.
std::expected<content::ModpackTaskServices, CommandFailure> modpack_services(CommandCall& call);

}  // namespace varu::app
