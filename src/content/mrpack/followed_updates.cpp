/*
 * Works in passes over data keyed by installed version id. The bulk fetch gives the installed
 * versions, which are sorted into channel groups by pack hash; each group's answers are either
 * accepted into a shared map of updates, dropped, or set aside for the version list. Only when
 * that map is complete is the followed list walked to build the result, so instances on one
 * version share one lookup. The groups and the set-aside list hold plain pointers into the fetched
 * versions, which have to outlive both.
 */
#include "content/mrpack/followed_updates.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "base/ascii.h"
#include "content/modrinth/lookups.h"
#include "content/mrpack/install.h"
#include "content/mrpack/version_list.h"
#include "content/resolve/candidates.h"

namespace varu::content {

namespace {

// The installed version's pack file hash, when it ships a `.mrpack` with one.
std::optional<std::string> pack_sha1(const Version& version) {
  const VersionFile* file = main_file(version);
  if (!file || !file->filename.ends_with(".mrpack") || !file->hashes.sha1) return std::nullopt;
  // Lowercase because this string is both what the request sends and the key its answer is found
  // by.
  return base::lower_ascii(*file->hashes.sha1);
}

bool shares_loader(const Version& candidate, const Version& installed) {
  return std::ranges::any_of(candidate.loaders, [&](const std::string& l) {
    return std::ranges::find(installed.loaders, l) != installed.loaders.end();
  });
}

}  // namespace

nlohmann::ordered_json pack_update_json(const PackUpdate& update) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["instanceId"] = update.instance_id;
  out["installedVersionId"] = update.installed_version_id;
  out["versionId"] = update.version_id;
  out["versionNumber"] = update.version_number;
  return out;
}

core::Result<std::vector<PackUpdate>> find_pack_updates(ModrinthClient& client,
                                                        const std::vector<FollowedPack>& followed,
                                                        const Cancel& cancel) {
  std::vector<PackUpdate> out;
  if (followed.empty()) return out;

  std::vector<std::string> ids;
  ids.reserve(followed.size());
  for (const FollowedPack& f : followed) ids.push_back(f.version_id);
  const auto installed = VARU_TRY(modrinth_get_versions(client, ids, cancel));

  // (pack file hash, installed version) by channel: release, beta, other.
  std::array<std::vector<std::pair<std::string, const Version*>>, 3> groups;
  for (const SharedVersion& v : installed) {
    // The cap puts every rank above 2 into the last group, so the index stays within the three
    // groups.
    if (auto sha1 = pack_sha1(*v)) groups[std::min(version_channel(v->version_type), 2u)].emplace_back(*sha1, v.get());
  }

  std::map<std::string, Version> updates;  // by installed version id
  std::vector<const Version*> fallback;
  for (unsigned rank = 0; rank < groups.size(); ++rank) {
    const auto& group = groups[rank];
    if (group.empty()) continue;
    std::vector<std::string> hashes;
    hashes.reserve(group.size());
    for (const auto& entry : group) hashes.push_back(entry.first);
    // The two empty lists leave loaders and game versions unfiltered, so an answer can be for a
    // loader the installed version lacks; the loader check below depends on seeing those.
    const VersionsByHash found =
        VARU_TRY(modrinth_version_files_update(client, hashes, {}, {}, channel_version_types(rank), cancel));
    for (const auto& [hash, own] : group) {
      const auto answer = found.find(hash);
      if (answer == found.end()) continue;
      const Version& candidate = answer->second;
      // Compared with the fetched version's project, not with the project id the followed entry
      // carries.
      if (candidate.project_id != own->project_id) continue;
      // Comes before the id, date and pack checks, so an answer of foreign loaders goes to the
      // version list even if it is older. An installed version that names no loaders skips this
      // test, since nothing could ever match it.
      if (!own->loaders.empty() && !shares_loader(candidate, *own)) {
        fallback.push_back(own);
        continue;
      }
      if (candidate.id == own->id) continue;
      if (version_published_at(candidate) <= version_published_at(*own)) continue;
      if (!is_modpack_version(candidate)) continue;
      updates.insert_or_assign(own->id, candidate);
    }
  }

  for (const Version* own : fallback) {
    const ModpackVersionList list = VARU_TRY(modpack_version_list(client, own->project_id, own->id, cancel));
    if (!list.update) continue;
    // The list yields only an id, and the offer also needs the version number.
    const SharedVersion chosen = VARU_TRY(modrinth_get_version(client, *list.update, cancel));
    updates.insert_or_assign(own->id, *chosen);
  }

  // Walking the followed list keeps its order and gives two instances on one version an entry
  // each.
  for (const FollowedPack& f : followed) {
    const auto found = updates.find(f.version_id);
    if (found == updates.end()) continue;
    out.push_back({f.instance_id, f.version_id, found->second.id, found->second.version_number});
  }
  return out;
}

}  // namespace varu::content
