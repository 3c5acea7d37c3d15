/*
 * Lookups turn ids, slugs or hashes into request URLs, send them through the client and wrap the
 * parsed records as shared, immutable objects in its caches. Single and bulk lookups read the same
 * project and version caches, so a record fetched by one answers the other. Version listings have
 * a cache of their own and also feed the version cache, with records that lack a changelog. The
 * checksum lookups go to the service every time and leave the caches alone. An empty result from a
 * send stands for a 404: single lookups and listings turn it into NotFound, while chunked ones go
 * on with the next chunk.
 */
#include "content/modrinth/lookups.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/ascii.h"
#include "content/util/timestamp.h"

namespace varu::content {

namespace {

constexpr std::size_t kProjectChunk = 100;
constexpr std::size_t kHashChunk = 500;

core::CoreError project_not_found(std::string_view key) {
  return core::CoreError::not_found(fmt::format("The Modrinth project \"{}\"", key));
}

core::CoreError version_not_found(std::string_view key) {
  return core::CoreError::not_found(fmt::format("The Modrinth version \"{}\"", key));
}

// Asks the service without looking in the cache, so that modrinth_get_version_full can get past a
// cached copy that has no changelog. The record goes in under the id it carries, which may differ
// from the one asked for; the fuller record then takes the place of the listed one.
core::Result<SharedVersion> fetch_version(ModrinthClient& client, std::string_view id, const Cancel& cancel) {
  const std::string url = endpoint_url(client, {"version", id});
  auto got = VARU_TRY(modrinth_send(client, url, plain_get(), answer_cap::kVersion, parse_modrinth_version, cancel));
  if (!got) return core::fail(version_not_found(id));
  auto shared = std::make_shared<const Version>(std::move(*got));
  client.version_cache.insert(shared->id, shared);
  return SharedVersion(shared);
}

// The cache's hits in order, then the misses fetched `chunk` at a time
// through `fetch_chunk` (which gives nothing for a 404 chunk).
template <class Shared, class Get, class Fetch>
core::Result<std::vector<Shared>> bulk_lookup(const std::vector<std::string>& ids, std::size_t chunk, Get get,
                                              Fetch fetch_chunk) {
  std::vector<Shared> found;
  std::vector<std::string> missing;
  // Repeats are dropped by their text alone, so a project's id and its slug count as two entries
  // here.
  for (auto& id : unique_nonempty(ids)) {
    if (auto hit = get(id))
      found.push_back(std::move(*hit));
    else
      missing.push_back(std::move(id));
  }
  // With 250 misses and a chunk of 100, the rounds start at 0, 100 and 200 and take 100, 100 and
  // 50. Without misses nothing is sent.
  for (std::size_t at = 0; at < missing.size(); at += chunk) {
    const auto first = missing.begin() + static_cast<std::ptrdiff_t>(at);
    const auto count = static_cast<std::ptrdiff_t>(std::min(chunk, missing.size() - at));
    const std::vector<std::string> part(first, first + count);
    // An error ends the whole call and drops what was found so far, but records that earlier
    // chunks put in the cache stay there.
    VARU_TRY_VOID(fetch_chunk(part, found));
  }
  return found;
}

std::string ids_query_url(ModrinthClient& client, std::string_view segment, const std::vector<std::string>& ids) {
  return modrinth_query_append(endpoint_url(client, {segment}), {{"ids", json_string_array(ids)}});
}

// Shared by the plain and the update form, which differ in URL and in the extra body fields. The
// first chunk that fails ends the call, and entries gathered before it are lost.
core::Result<VersionsByHash> version_files_run(ModrinthClient& client, const std::string& url,
                                               const std::vector<std::string>& hashes,
                                               const core::json::ordered_json* filters, const Cancel& cancel) {
  const auto wanted = unique_nonempty(hashes);
  VersionsByHash out;
  for (std::size_t at = 0; at < wanted.size(); at += kHashChunk) {
    core::json::ordered_json body = core::json::ordered_json::object();
    // ordered_json keeps its members in a vector, so adding another key may move this array and
    // leave the reference dangling. The list must therefore be filled before "algorithm" is set.
    auto& list = body["hashes"] = core::json::ordered_json::array();
    for (std::size_t i = at; i < std::min(wanted.size(), at + kHashChunk); ++i) list.push_back(wanted[i]);
    body["algorithm"] = "sha1";
    // Filters are added last, so a filter named like one of the keys above would replace it.
    if (filters)
      for (const auto& [k, v] : filters->items()) body[k] = v;
    auto answer = VARU_TRY(modrinth_post_json(client, url, body, answer_cap::kVersionFiles, cancel));
    // A 404 chunk adds no entries; the remaining hashes are still asked for.
    if (!answer) continue;
    auto entries = VARU_TRY(parse_modrinth_version_map(*answer, url));
    for (auto& [hash, version] : entries) {
      // Hashes are sent as the caller wrote them but filed in lowercase, so a caller holding
      // uppercase hashes has to lower them before looking in the result. When two entries fall on
      // one key, the later one wins.
      out.insert_or_assign(base::lower_ascii(hash), std::move(version));
    }
  }
  return out;
}

core::json::ordered_json string_array(const std::vector<std::string>& texts) {
  core::json::ordered_json a = core::json::ordered_json::array();
  for (const auto& t : texts) a.push_back(t);
  return a;
}

// Stores a project under its id, then under its slug when not empty.
void modrinth_cache_project(ModrinthClient& client, const SharedProject& project) {
  client.project_cache.insert(project->id, project);
  if (!project->slug.empty()) client.project_cache.insert(project->slug, project);
}

}  // namespace

// Errors return before anything is inserted, so a missing project is asked for again on the next
// call.
core::Result<SharedProject> modrinth_get_project(ModrinthClient& client, std::string_view key, const Cancel& cancel) {
  if (auto hit = client.project_cache.get(key)) return std::move(*hit);
  const std::string url = endpoint_url(client, {"project", key});
  auto got = VARU_TRY(modrinth_send(client, url, plain_get(), answer_cap::kProject, parse_modrinth_project, cancel));
  if (!got) return core::fail(project_not_found(key));
  SharedProject shared = std::make_shared<const Project>(std::move(*got));
  modrinth_cache_project(client, shared);
  // The text asked for may be neither the record's id nor its slug, for example an old slug that
  // Modrinth still resolves. Without this third key such a text would cost a request every time.
  client.project_cache.insert(std::string(key), shared);
  return shared;
}

// The result may come from a listing and then has no changelog; callers that show one need
// modrinth_get_version_full.
core::Result<SharedVersion> modrinth_get_version(ModrinthClient& client, std::string_view id, const Cancel& cancel) {
  if (auto hit = client.version_cache.get(id)) return std::move(*hit);
  return fetch_version(client, id, cancel);
}

core::Result<SharedVersion> modrinth_get_version_full(ModrinthClient& client, std::string_view id,
                                                      const Cancel& cancel) {
  // A version whose full answer has no changelog either fails this test each time, so it is
  // fetched on every call.
  if (auto hit = client.version_cache.get(id); hit && (*hit)->changelog) return std::move(*hit);
  return fetch_version(client, id, cancel);
}

core::Result<std::vector<SharedProject>> modrinth_get_projects(ModrinthClient& client,
                                                               const std::vector<std::string>& ids,
                                                               const Cancel& cancel) {
  return bulk_lookup<SharedProject>(
      ids, kProjectChunk, [&](const std::string& id) { return client.project_cache.get(id); },
      [&](const std::vector<std::string>& chunk, std::vector<SharedProject>& found) -> core::Status {
        const std::string url = ids_query_url(client, "projects", chunk);
        auto got = VARU_TRY(
            modrinth_send(client, url, plain_get(), answer_cap::kProjects, parse_modrinth_project_list, cancel));
        if (!got) return {};
        // Answers aren't matched to the texts asked for, so projects are stored under id and slug
        // only. An old slug asked for in bulk is a miss again next time.
        for (auto& p : *got) {
          SharedProject shared = std::make_shared<const Project>(std::move(p));
          modrinth_cache_project(client, shared);
          found.push_back(std::move(shared));
        }
        return {};
      });
}

core::Result<std::vector<SharedVersion>> modrinth_get_versions(ModrinthClient& client,
                                                               const std::vector<std::string>& ids,
                                                               const Cancel& cancel) {
  // Versions share the projects' chunk size of 100.
  return bulk_lookup<SharedVersion>(
      ids, kProjectChunk, [&](const std::string& id) { return client.version_cache.get(id); },
      [&](const std::vector<std::string>& chunk, std::vector<SharedVersion>& found) -> core::Status {
        const std::string url = ids_query_url(client, "versions", chunk);
        auto got = VARU_TRY(
            modrinth_send(client, url, plain_get(), answer_cap::kVersions, parse_modrinth_version_list, cancel));
        if (!got) return {};
        for (auto& v : *got) {
          SharedVersion shared = std::make_shared<const Version>(std::move(v));
          client.version_cache.insert(shared->id, shared);
          found.push_back(std::move(shared));
        }
        return {};
      });
}

core::Result<SharedVersionList> modrinth_project_versions(ModrinthClient& client, std::string_view project,
                                                          const std::vector<std::string>& loaders,
                                                          const std::vector<std::string>& game_versions,
                                                          const Cancel& cancel) {
  // The filters go into the key in the order given, so {"fabric", "quilt"} and {"quilt", "fabric"}
  // are two entries with a request each.
  const std::string key = fmt::format("{}|{}|{}", project, fmt::join(loaders, ","), fmt::join(game_versions, ","));
  if (auto hit = client.version_list_cache.get(key)) return std::move(*hit);

  // Leaving changelogs out keeps them from the version cache too, which is why
  // modrinth_get_version_full checks for one.
  std::vector<std::pair<std::string, std::string>> query{{"include_changelog", "false"}};
  if (!loaders.empty()) query.emplace_back("loaders", json_string_array(loaders));
  if (!game_versions.empty()) query.emplace_back("game_versions", json_string_array(game_versions));
  const std::string url = modrinth_query_append(endpoint_url(client, {"project", project, "version"}), query);
  auto got = VARU_TRY(
      modrinth_send(client, url, plain_get(), answer_cap::kProjectVersions, parse_modrinth_version_list, cancel));
  if (!got) return core::fail(project_not_found(project));

  std::vector<Version> listed;
  listed.reserve(got->size());
  for (auto& v : *got)
    if (v.status.empty() || v.status == "listed") listed.push_back(std::move(v));
  // Newest first; an unreadable date counts as the epoch.
  std::vector<std::pair<__int128, std::size_t>> order;
  order.reserve(listed.size());
  // Each date is parsed once here rather than in every comparison, and the sort moves small pairs
  // instead of whole versions.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto when = parse_rfc3339(listed[i].date_published);
    order.emplace_back(when ? unix_ns_of(*when) : 0, i);
  }
  // Only the time is compared; the stable sort keeps versions of the same instant in Modrinth's
  // order.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Version> sorted;
  sorted.reserve(listed.size());
  // Each index occurs once in `order`, so each version is moved out once; `listed` holds only
  // emptied records afterwards.
  for (const auto& [_, i] : order) sorted.push_back(std::move(listed[i]));

  // The cache gets copies, and this has to come before `sorted` is moved into the shared list.
  for (const auto& v : sorted) client.version_cache.insert(v.id, std::make_shared<const Version>(v));
  SharedVersionList list = std::make_shared<const std::vector<Version>>(std::move(sorted));
  client.version_list_cache.insert(key, list);
  return list;
}

core::Result<VersionsByHash> modrinth_version_files(ModrinthClient& client, const std::vector<std::string>& hashes,
                                                    const Cancel& cancel) {
  return version_files_run(client, endpoint_url(client, {"version_files"}), hashes, nullptr, cancel);
}

core::Result<VersionsByHash> modrinth_version_files_update(ModrinthClient& client,
                                                           const std::vector<std::string>& hashes,
                                                           const std::vector<std::string>& loaders,
                                                           const std::vector<std::string>& game_versions,
                                                           const std::vector<std::string>& version_types,
                                                           const Cancel& cancel) {
  // Empty filters are sent as empty arrays rather than left out.
  core::json::ordered_json filters = core::json::ordered_json::object();
  filters["loaders"] = string_array(loaders);
  filters["game_versions"] = string_array(game_versions);
  filters["version_types"] = string_array(version_types);
  return version_files_run(client, endpoint_url(client, {"version_files", "update"}), hashes, &filters, cancel);
}

// The comparison is exact, so "Beta" or an empty type lands in channel 2 with the alphas.
unsigned version_channel(std::string_view version_type) {
  if (version_type == "release") return 0;
  if (version_type == "beta") return 1;
  return 2;
}

std::vector<std::string> channel_version_types(unsigned channel) {
  static const char* const kTypes[] = {"release", "beta", "alpha"};
  std::vector<std::string> out;
  // Clamping to 2 keeps the index inside kTypes: channel 1 gives "release" and "beta", and channel
  // 7 gives the same three as channel 2.
  for (unsigned i = 0; i <= std::min(channel, 2u); ++i) out.emplace_back(kTypes[i]);
  return out;
}

}  // namespace varu::content
