// The import commands:
//   import_detect         every other launcher's well-known folder read; the
//                         sources with something to import, as views
//   import_detect_folder {path}
//                         one picked folder as a source view, or
//                         `import_folder_unknown` / `import_folder_empty`
//   import_instances {keys}
//                         the chosen instances read again by key and turned
//                         into instance records (refused before anything is
//                         made when one is gone or has no version), one
//                         `import_used` event per source kind, then the
//                         import task; answers its record
// Each gathers the import context first (earlier imports, the newest game
// versions from the stored manifest or a fetch of at most 1.5 s).
#pragma once

namespace varu::app {

class CommandTable;

void register_import_commands(CommandTable& table);

}  // namespace varu::app
