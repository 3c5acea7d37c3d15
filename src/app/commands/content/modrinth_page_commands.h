// The Modrinth pages of the content tab, rows of the content group:
//   modrinth_search {query: SearchQuery}   one page of search hits
//   modrinth_project {idOrSlug}            the project view, with its author
//       when Modrinth names one (a failed author lookup only leaves it out)
//   modrinth_versions {projectId, gameVersion?, loader?}
//       the project's versions, the loader filter chosen by project type
//   modrinth_version {versionId}           one version with its changelog
// All read through the one Modrinth client of the application's state; its
// caches make repeats within their lifetime free.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/modrinth/client.h"
#include "game/instance/instance_config.h"

namespace varu::app {

class CommandTable;

void add_modrinth_page_commands(CommandTable& table);

// The loader names a version listing of `project` is narrowed to: by the
// project's type, for `loader` on the untrimmed `game_version`.
std::vector<std::string> version_list_loaders(const content::Project& project, std::optional<game::Loader> loader,
                                              std::string_view game_version);

}  // namespace varu::app
