// Fetching Modrinth records by identity: one project or version, many
// projects or versions by id, a project's version list, and the versions
// that own given file checksums. Each looks in the client's caches first and
// stores what it fetches.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "content/modrinth/client.h"

namespace varu::content {

// A project by id or slug, stored under its id, its slug (when not empty)
// and the text asked for. A 404 is NotFound "The Modrinth project "{}"".
core::Result<SharedProject> modrinth_get_project(ModrinthClient& client, std::string_view id_or_slug,
                                                 const Cancel& cancel = {});
// A version by id, stored under its own id. A 404 is NotFound "The Modrinth
// version "{}"" (callers that want "none" map it).
core::Result<SharedVersion> modrinth_get_version(ModrinthClient& client, std::string_view id,
                                                 const Cancel& cancel = {});
// The same, but a cached version without its changelog (from a listing)
// counts as a miss.
core::Result<SharedVersion> modrinth_get_version_full(ModrinthClient& client, std::string_view id,
                                                      const Cancel& cancel = {});

// Projects by ids or slugs, 100 a request, for what the cache lacks: the
// cached ones in input order, then the fetched ones in Modrinth's order.
// A text Modrinth doesn't know is simply missing; a 404 chunk adds nothing.
core::Result<std::vector<SharedProject>> modrinth_get_projects(ModrinthClient& client,
                                                               const std::vector<std::string>& ids,
                                                               const Cancel& cancel = {});
// The same for versions by id.
core::Result<std::vector<SharedVersion>> modrinth_get_versions(ModrinthClient& client,
                                                               const std::vector<std::string>& ids,
                                                               const Cancel& cancel = {});

// The listed versions of a project (status "listed" or empty), newest first,
// narrowed to the loaders and game versions given (either may be empty).
// Kept ten minutes under "{project}|{loaders}|{game versions}"; each
// version is also stored by id. A 404 is NotFound "The Modrinth project "{}"".
core::Result<SharedVersionList> modrinth_project_versions(ModrinthClient& client, std::string_view project,
                                                          const std::vector<std::string>& loaders,
                                                          const std::vector<std::string>& game_versions,
                                                          const Cancel& cancel = {});

// Hash (lowercase) to version. Hashes go 500 a request; a hash the service
// doesn't know has no entry.
using VersionsByHash = std::unordered_map<std::string, Version>;
core::Result<VersionsByHash> modrinth_version_files(ModrinthClient& client, const std::vector<std::string>& hashes,
                                                    const Cancel& cancel = {});
// For each hash, the newest version of its project that passes the filter.
core::Result<VersionsByHash> modrinth_version_files_update(ModrinthClient& client,
                                                           const std::vector<std::string>& hashes,
                                                           const std::vector<std::string>& loaders,
                                                           const std::vector<std::string>& game_versions,
                                                           const std::vector<std::string>& version_types,
                                                           const Cancel& cancel = {});

// Update channels: "release" 0, "beta" 1, anything else 2; channel n takes
// the first n + 1 of "release", "beta", "alpha".
unsigned version_channel(std::string_view version_type);
std::vector<std::string> channel_version_types(unsigned channel);

}  // namespace varu::content
