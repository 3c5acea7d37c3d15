#include "content/content/identify.h"

#include <span>
#include <unordered_set>

#include "base/check.h"
#include "content/content/refresh.h"
#include "content/util/hash_text.h"
#include "content/util/parallel_map.h"
#include "core/log.h"
#include "core/util/time.h"

namespace varu::content {

namespace {

constexpr std::string_view kTarget = "varu_content::content";

// The stored SHA-1 as a lookup key, or nothing when it is no SHA-1.
std::optional<std::string> sha1_key(const std::optional<std::string>& sha1) {
  if (!sha1) return std::nullopt;
  return hash_text_lower(*sha1, core::HashKind::Sha1);
}

}  // namespace

std::optional<std::optional<std::string>> identify_choice(const IndexEntry& entry, std::uint64_t now_secs) {
  using Choice = std::optional<std::optional<std::string>>;
  if (entry.modrinth) return entry.sha1 ? Choice() : Choice(std::optional<std::string>());
  if (entry.missed_at && entry.sha1) {
    const std::uint64_t elapsed = now_secs > *entry.missed_at ? now_secs - *entry.missed_at : 0;
    if (elapsed <= kIdentifyRetrySecs) return Choice();
  }
  return Choice(entry.sha1);
}

namespace {

// Blocking, under the lock the guard holds (released when it returns): loads
// the index, refreshes the folders in order, saves the index when a refresh
// changed it and gives the candidates (folders in order, files in listing
// order, pack folders never). A refresh or save error is returned and
// nothing is saved.
core::Result<std::vector<IdentifyCandidate>> identify_candidates(const ContentTarget& target,
                                                                 const std::vector<ContentFolder>& folders,
                                                                 ContentLockGuard guard, std::uint64_t now_secs) {
  ContentLockGuard held = std::move(guard);
  VARU_DCHECK(held.owns_lock());
  const std::filesystem::path path = content_index_path(target.meta_dir);
  Index index = load_content_index(path);
  bool changed = false;
  std::vector<std::vector<FolderItem>> listed;
  for (ContentFolder folder : folders) {
    RefreshResult refreshed = VARU_TRY(read_metas_parallel(target, index.files, folder));
    changed = changed || refreshed.changed;
    listed.push_back(std::move(refreshed.items));
  }
  if (changed) VARU_TRY_VOID(write_content_index(index, path));
  std::vector<IdentifyCandidate> out;
  for (auto& items : listed) {
    for (FolderItem& item : items) {
      if (item.is_folder) continue;
      const auto found = index.files.find(item.key);
      if (found == index.files.end()) continue;
      auto choice = identify_choice(found->second, now_secs);
      if (!choice) continue;
      out.push_back({std::move(item), std::move(*choice)});
    }
  }
  return out;
}

}  // namespace

std::vector<HashedCandidate> hash_candidates(const std::vector<IdentifyCandidate>& candidates) {
  return parallel_map(candidates, [](const IdentifyCandidate& c) {
    HashedCandidate out{c.item, std::nullopt};
    if (c.known_sha1) return out;
    auto hashed = core::hash_file_hex(c.item.path);
    if (hashed)
      out.hashes = std::move(*hashed);
    else
      core::log::debug(kTarget, "couldn't hash: {}", hashed.error().to_string());
    return out;
  });
}

Identified identified_with_names(const Version& version, const ProjectNames& names) {
  Identified link = identified_from_version(version);
  if (const auto found = names.find(version.project_id); found != names.end()) {
    if (!found->second.first.empty()) link.slug = found->second.first;
    if (!found->second.second.empty()) link.title = found->second.second;
  }
  return link;
}

namespace {

// Blocking, under the lock the guard holds: loads the index anew and, for
// each candidate whose entry is still there with the same size and time,
// takes its fresh hashes, then links it when its SHA-1 is in `versions` (and
// clears `missedAt`) or sets `missedAt` to `now_secs`. Saves the index.
core::Status store_identification(const std::filesystem::path& index_path, const std::vector<HashedCandidate>& hashed,
                                  const VersionsByHash& versions, const ProjectNames& names, ContentLockGuard guard,
                                  std::uint64_t now_secs) {
  ContentLockGuard held = std::move(guard);
  VARU_DCHECK(held.owns_lock());
  Index index = load_content_index(index_path);
  for (const HashedCandidate& c : hashed) {
    const auto found = index.files.find(c.item.key);
    if (found == index.files.end()) continue;
    IndexEntry& entry = found->second;
    // Another operation refreshed the entry in between: the file changed.
    if (entry.size != c.item.size || entry.mtime_ns != c.item.mtime_ns) continue;
    if (c.hashes) {
      entry.sha1 = c.hashes->sha1;
      entry.sha512 = c.hashes->sha512;
    }
    const auto key = sha1_key(entry.sha1);
    if (!key) continue;
    if (const auto hit = versions.find(*key); hit != versions.end()) {
      entry.modrinth = identified_with_names(hit->second, names);
      entry.missed_at.reset();
    } else {
      entry.missed_at = now_secs;
    }
  }
  return write_content_index(index, index_path);
}

}  // namespace

core::Status content_identify(const ContentTarget& target, ModrinthClient& client,
                              const std::vector<ContentFolder>& folders, const Cancel& cancel,
                              const core::async::Clock* clock) {
  const auto now = [&] { return core::unix_secs_at((clock ? *clock : core::async::Clock::current()).wall()); };
  const std::filesystem::path path = content_index_path(target.meta_dir);

  const std::vector<IdentifyCandidate> candidates =
      VARU_TRY(identify_candidates(target, folders, content_index_lock(path), now()));
  if (candidates.empty()) return {};

  std::vector<HashedCandidate> hashed = hash_candidates(candidates);

  // SHA-1s known before this run come from the index as it stands now: it is
  // only read here, without the lock.
  const Index known = load_content_index(path);
  std::vector<std::string> lookup;
  lookup.reserve(hashed.size());
  for (const HashedCandidate& c : hashed) {
    std::optional<std::string> sha1;
    if (c.hashes) {
      sha1 = c.hashes->sha1;
    } else if (const auto found = known.files.find(c.item.key); found != known.files.end()) {
      sha1 = sha1_key(found->second.sha1);
    }
    if (sha1) lookup.push_back(std::move(*sha1));
  }
  const VersionsByHash versions = VARU_TRY(modrinth_version_files(client, lookup, cancel));

  ProjectNames names;
  std::vector<std::string> project_ids;
  project_ids.reserve(versions.size());
  for (const auto& [hash, version] : versions) project_ids.push_back(version.project_id);
  if (!project_ids.empty()) {
    auto projects = modrinth_get_projects(client, project_ids, cancel);
    if (projects) {
      for (const SharedProject& p : *projects) names[p->id] = {p->slug, p->title};
    } else {
      core::log::debug(kTarget, "couldn't fetch project names: {}", projects.error().to_string());
    }
  }

  return store_identification(path, hashed, versions, names, content_index_lock(path), now());
}

}  // namespace varu::content
