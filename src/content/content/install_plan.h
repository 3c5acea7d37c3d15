// Planning the install of one Modrinth project: the version of the project
// (the caller's, or the best for the instance), then its required
// dependencies breadth first, each with the best version for the instance,
// what is installed already left out, and a final check that nothing planned
// is marked incompatible with anything planned or installed. Reads Modrinth
// and nothing on disk; requests go one at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "content/content/install_fit.h"
#include "content/content/installed.h"
#include "content/modrinth/client.h"

namespace varu::content {

// Project id to what the instance has installed of it (`content_installed_mods`).
using PlanInstalledMap = std::map<std::string, InstalledProject>;

// One version to install.
struct PlanEntry {
  Version version;                       // a copy of Modrinth's record
  std::optional<std::string> required_by;  // the project whose dependency brought it; none for the request
  std::optional<std::string> replaces;     // the request only: the installed file of another version
  LoaderFit folder = LoaderFit::ModLoader;  // never `None`
  bool operator==(const PlanEntry&) const = default;
};

struct InstallPlan {
  std::vector<PlanEntry> entries;  // the request first, then in the order the walk finished them
  std::vector<std::string> kept;   // required projects installed already, in the order met
  bool operator==(const InstallPlan&) const = default;
};

// `modrinth_get_version`, a version Modrinth doesn't know giving none.
core::Result<std::optional<Version>> install_fetch_version(ModrinthClient& client, const std::string& id,
                                                           const Cancel& cancel = {});
// `modrinth_project_versions`, a project Modrinth doesn't know giving an
// empty list. Empty lists mean no filter.
core::Result<std::vector<Version>> install_fetch_project_versions(ModrinthClient& client, const std::string& project,
                                                                  const std::vector<std::string>& loaders,
                                                                  const std::vector<std::string>& game_versions,
                                                                  const Cancel& cancel = {});
// Titles by project id in one request; a failure gives an empty map.
std::map<std::string, std::string> install_fetch_titles(ModrinthClient& client, const std::vector<std::string>& ids,
                                                        const Cancel& cancel = {});
// The title in the map, else the id.
std::string title_or_id(const std::map<std::string, std::string>& titles, const std::string& id);

// The plan. Refuses a modpack ("content_is_modpack"), a project without a
// version for the target ("content_no_compatible_version"), a version whose
// loaders fit nowhere ("content_unsupported"), a required dependency without
// a version ("content_missing_dependency"; one that exists only for another
// loader of a multi-loader parent is skipped with a debug line) and an
// incompatible pair ("content_incompatible"). The requested version already
// installed gives an empty plan. A named version Modrinth doesn't know is
// NotFound "The Modrinth version "{}"". Other Modrinth errors pass through.
core::Result<InstallPlan> install_plan(ModrinthClient& client, const InstallTarget& target,
                                       const PlanInstalledMap& installed, const std::string& project_id,
                                       const std::optional<std::string>& version_id, ContentKind kind,
                                       const Cancel& cancel = {});

}  // namespace varu::content
