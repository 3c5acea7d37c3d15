/*
 * Builds the ordered list of versions the resolver may pick from for one project.
 * `pack_mod_choice` fetches the listing, drops what can't be installed, applies a pin, brings in
 * the installed version and sorts; `candidate_set_of` then turns the list into the resolver's
 * form. The installed version's index is looked up after the sort, and a later step that moves
 * versions has to set it again.
 */
#include "content/resolve/candidates.h"

#include <algorithm>

#include "content/content/install_plan.h"
#include "content/modrinth/search.h"
#include "content/util/accepted_loaders.h"
#include "content/util/timestamp.h"

namespace varu::content {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// An empty status passes like "listed". With no accepted loaders, as for vanilla, `none_of` is
// true and every version is turned down.
bool installable(const Version& v, const std::vector<std::string>& loaders, const std::string& game) {
  if (!v.status.empty() && v.status != "listed") return false;
  if (!contains(v.game_versions, game)) return false;
  if (std::none_of(loaders.begin(), loaders.end(), [&](const std::string& l) { return contains(v.loaders, l); }))
    return false;
  return !v.files.empty();
}

}  // namespace

// An unreadable date becomes 0, the epoch, so such a version sorts behind those of its type dated
// after 1970 instead of failing the call.
__int128 version_published_at(std::string_view date_published) {
  const auto t = parse_rfc3339(date_published);
  return t ? unix_ns_of(*t) : 0;
}

__int128 version_published_at(const Version& version) { return version_published_at(version.date_published); }

int version_type_rank(const std::string& version_type) {
  if (version_type == "release") return 0;
  if (version_type == "beta") return 1;
  if (version_type == "alpha") return 2;
  return 3;
}

namespace {

// (type rank, publication instant): lower rank first, then the newest.
std::pair<int, __int128> version_sort_key(const Version& version) {
  return {version_type_rank(version.version_type), version_published_at(version)};
}

// The stand-in for an installed version Modrinth no longer has: its id,
// number, type and date, no files.
Version installed_stand_in(const std::string& project_id, const InstalledVersion& installed) {
  Version v;
  v.id = installed.version_id;
  v.project_id = project_id;
  v.version_number = installed.version_number;
  v.version_type = installed.version_type;
  v.date_published = installed.date_published;
  return v;
}

}  // namespace

core::Result<CandidateList> pack_mod_choice(ModrinthClient& client, const ResolveRequest& request,
                                            const std::string& project_id, const std::string& title, bool requested,
                                            const Cancel& cancel) {
  const auto& target = request.target;
  const auto loaders = accepted_loaders_for_game(target.loader, target.game_version);
  const std::string game = modrinth_game_version(target.game_version);

  std::vector<Version> versions = VARU_TRY(install_fetch_project_versions(client, project_id, loaders, {game}, cancel));
  std::erase_if(versions, [&](const Version& v) { return !installable(v, loaders, game); });

  const auto pinned = request.pinned.find(project_id);
  if (pinned != request.pinned.end()) {
    // The pin is looked for among the installable versions first; a request by id follows when it
    // isn't there.
    std::erase_if(versions, [&](const Version& v) { return v.id != pinned->second; });
    if (versions.empty()) {
      auto fetched = VARU_TRY(install_fetch_version(client, pinned->second, cancel));
      // The game version and loader aren't tested here, so a pin may name a version made for
      // another game version. It must belong to this project and have a file, else the list stays
      // empty.
      if (fetched && fetched->project_id == project_id && !fetched->files.empty()) versions.push_back(*fetched);
    }
  }

  const auto installed = request.installed.find(project_id);
  const bool has_installed = installed != request.installed.end();
  if (has_installed) {
    const auto& id = installed->second.version_id;
    const bool listed = std::any_of(versions.begin(), versions.end(), [&](const Version& v) { return v.id == id; });
    // With a pin the installed version isn't added, since that would offer a second choice beside
    // the pinned one.
    if (!listed && pinned == request.pinned.end() && !request.skip_installed_fetch) {
      auto fetched = VARU_TRY(install_fetch_version(client, id, cancel));
      // Not put through `installable`: the version in use stays a candidate even when the filter
      // dropped it from the listing.
      versions.push_back(fetched ? *fetched : installed_stand_in(project_id, installed->second));
    }
    if (request.only_newer) {
      const __int128 t = version_published_at(installed->second.date_published);
      // The installed version is kept by its id, as its own date would fail the test. Others of
      // the same date go too, and so does an older pin, which can leave the list empty.
      std::erase_if(versions, [&](const Version& v) { return v.id != id && version_published_at(v) <= t; });
    }
  }

  // Stable, so versions equal in type and date keep the order they were listed in.
  std::stable_sort(versions.begin(), versions.end(), [](const Version& a, const Version& b) {
    const auto ka = version_sort_key(a);
    const auto kb = version_sort_key(b);
    if (ka.first != kb.first) return ka.first < kb.first;
    return ka.second > kb.second;
  });

  CandidateList out;
  out.project_id = project_id;
  out.title = title;
  out.requested = requested;
  if (has_installed) {
    const auto& id = installed->second.version_id;
    const auto it = std::find_if(versions.begin(), versions.end(), [&](const Version& v) { return v.id == id; });
    // The installed version can be absent here, after a pin to another version or a skipped fetch;
    // the index then stays unset.
    if (it != versions.end()) {
      out.installed_index = static_cast<std::size_t>(it - versions.begin());
      if (!requested && request.keep_installed.contains(project_id)) {
        // Moves the one version to the front and keeps the order of the rest: [R2, R1, B1] with B1
        // installed at index 2 becomes [B1, R2, R1]. This overrides the sort, so a dependency
        // stays at its version even when that is a beta behind releases.
        std::rotate(versions.begin(), it, it + 1);
        out.installed_index = 0;
      }
    }
  }
  out.has_release = std::any_of(versions.begin(), versions.end(), is_release);
  out.no_release = !out.has_release;
  out.versions = std::move(versions);
  return out;
}

// Taken by value so that its texts and versions can be moved out. The versions keep their order,
// which keeps the copied index right.
CandidateSet candidate_set_of(CandidateList list) {
  CandidateSet set;
  set.pinned = list.installed_index;
  set.project_id = std::move(list.project_id);
  set.title = std::move(list.title);
  set.versions = std::move(list.versions);
  set.release_limit = list.has_release ? 1 : 0;
  set.other_limit = list.has_release ? 0 : 1;
  set.wanted = list.requested;
  return set;
}

}  // namespace varu::content
