// The content install rows of the content group, each answering the
// `TaskRecord` of the task it registers (no key, no busy check):
//   content_install {instanceId, projectId, versionId?}
//       one Modrinth project (id or slug) with the dependencies it needs;
//       kind "content_install", title install {name} "Installing {}", the
//       record's projectId the project's own id. The job gets the slug
//       unchanged; versionId absent or null lets the installer choose.
//   content_install_versions {instanceId, versionIds, update, projectId?,
//                             enable?, disable?}
//       exact versions plus files turned on and off; `update` and
//       `projectId` only choose the kind ("content_update" or
//       "content_install") and the title.
// An unknown instance or project fails the call and registers nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/error.h"

namespace varu::app {

class CommandTable;

void add_content_install_commands(CommandTable& table);

// The title of an install-versions task: `project_title` when a project was
// given, `update` as asked, `count` the number of versions.
core::Phrase install_versions_title(const std::optional<std::string>& project_title, bool update,
                                    std::size_t count);

}  // namespace varu::app
