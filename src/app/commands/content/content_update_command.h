// Newer Modrinth versions of an instance's content, rows of the content
// group:
//   content_check_updates {instanceId, kind}   [ContentItem] of the kind,
//       each linked file's `update` checked now ({checkedAt, available},
//       `available` null when nothing is newer)
//   content_update {instanceId, kind, files}   the TaskRecord of the update
//       task (kind "content_update"; title update {name} "Updating {}" for
//       one file, else updateFiles {count} "Updating {} files"): the named
//       files with a newer version are downloaded into staging, then each
//       swapped in under the content lock, its old file kept as
//       "{old name}.old"; a turned-off file stays turned off
// `kind` is "mod", "resourcepack", "shaderpack" or "datapack".
#pragma once

namespace varu::app {

class CommandTable;

void add_content_update_commands(CommandTable& table);

}  // namespace varu::app
