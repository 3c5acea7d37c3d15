// One content folder of an instance, rows of the content group:
//   content_list {instanceId, kind}                 [ContentItem]
//   content_toggle {instanceId, kind, file, enabled} the file's item under
//       its new name
//   content_remove {instanceId, kind, files}        null; a bad name stops
//       the run there, the files before it gone, content.json unwritten
// `kind` is "mod", "resourcepack", "shaderpack" or "datapack".
#pragma once

namespace varu::app {

class CommandTable;

void add_content_folder_commands(CommandTable& table);

}  // namespace varu::app
