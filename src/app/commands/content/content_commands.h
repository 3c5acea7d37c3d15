// The content commands:
//   content_boost_overlaps    the mods that overlap Boost, from the signed
//       content manifest when it gives a list that reads, else the built-in
//       one: [{projectId, slug, title, features}]. Never an error.
// with one folder's files (content_folder_commands.h), adding files
// (content_add_files_command.h), the mods' health
// (content_health_command.h), the installs (content_install_command.h),
// the Modrinth pages (modrinth_page_commands.h), newer versions of content
// (content_update_command.h) and the security notices
// (content_security_command.h).
#pragma once

namespace varu::app {

class CommandTable;

void register_content_commands(CommandTable& table);

}  // namespace varu::app
