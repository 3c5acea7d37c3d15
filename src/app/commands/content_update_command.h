// Newer Modrinth versions of an instance's content, rows of the content
// group:
//   content_check_updates {instanceId, kind}   [ContentItem] of the kind,
//       each linked file's `update` checked now ({checkedAt, available},
//       `available` null when nothing is newer)
// `kind` is "mod", "resourcepack", "shaderpack" or "datapack".
#pragma once

namespace varu::app {

class CommandTable;

void add_content_update_commands(CommandTable& table);

}  // namespace varu::app
