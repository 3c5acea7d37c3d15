/*
 * Fetches a project's versions, keeps those that ship a pack, and works out from the installed
 * version which loaders fit and which version to propose. The loader filter runs before the
 * search, so the proposed update is one of the versions listed. A second function turns the result
 * into JSON.
 */
#include "content/mrpack/version_list.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "content/modrinth/lookups.h"
#include "content/modrinth/views.h"
#include "content/mrpack/install.h"
#include "content/resolve/candidates.h"

namespace varu::content {

namespace {

bool shares_loader(const Version& version, const std::vector<std::string>& loaders) {
  return std::ranges::any_of(version.loaders,
                             [&](const std::string& l) { return std::ranges::find(loaders, l) != loaders.end(); });
}

}  // namespace

core::Result<ModpackVersionList> modpack_version_list(ModrinthClient& client, std::string_view project_id,
                                                      const std::optional<std::string>& installed_id,
                                                      const Cancel& cancel) {
  const SharedVersionList listed = VARU_TRY(modrinth_project_versions(client, project_id, {}, {}, cancel));
  ModpackVersionList out;
  for (const Version& v : *listed)
    if (is_modpack_version(v)) out.versions.push_back(v);

  std::optional<Version> installed;
  if (installed_id) {
    const auto found = std::ranges::find(out.versions, *installed_id, &Version::id);
    if (found != out.versions.end()) {
      // Copied rather than pointed to, because the erase below moves the list's elements.
      installed = *found;
    } else if (auto fetched = modrinth_get_version(client, *installed_id, cancel)) {
      installed = **fetched;
    }
  }
  // Without a known installed version there is nothing to compare with: the list goes back
  // unfiltered and without an update.
  if (!installed) return out;

  if (!installed->loaders.empty())
    std::erase_if(out.versions, [&](const Version& v) { return !shares_loader(v, installed->loaders); });
  const int rank = version_type_rank(installed->version_type);
  const __int128 published = version_published_at(*installed);
  for (const Version& v : out.versions) {
    // A higher rank is a less steady channel. An installed beta passes over alphas, and an
    // installed release passes over betas too.
    if (v.id == installed->id || version_type_rank(v.version_type) > rank) continue;
    if (version_published_at(v) <= published) continue;
    out.update = v.id;
    // The list's order decides, so the search ends at the first match.
    break;
  }
  return out;
}

nlohmann::ordered_json modpack_versions_json(const ModpackVersionList& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json versions = nlohmann::ordered_json::array();
  for (const Version& v : list.versions) versions.push_back(modrinth_version_view_json(modrinth_version_view_build(v)));
  out["versions"] = std::move(versions);
  if (list.update) out["update"] = *list.update;
  return out;
}

}  // namespace varu::content
