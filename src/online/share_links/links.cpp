/*
 * Opens a share link: reads the code from pasted text, fetches and checks the recipe, and sorts
 * its content by whether Modrinth still provides the exact file. fetch_share does the full work
 * and stores the result in the cache, and fetch_share_cached asks the cache first. Results are
 * shared as pointers to const, so several commands can hold one without copying it. The wait for
 * running deletions at exit is here too, since it works on the same ShareLinks state.
 */
#include "online/share_links/links.h"

#include <unordered_map>

#include "base/ascii.h"
#include "content/modrinth/lookups.h"
#include "content/share/decode.h"
#include "content/share/spec_json.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/util/utf8.h"
#include "online/share_code.h"
#include "online/share_links/client.h"

namespace varu::online {

namespace {

constexpr std::string_view kContentTarget = "varu_content::share";

// The first file of the version with the entry's SHA-1 and an address.
const content::VersionFile* matching_file(const content::Version& v, const content::SpecContent& entry) {
  for (const content::VersionFile& f : v.files)
    if (f.hashes.sha1 && base::equal_ignoring_ascii_case(*f.hashes.sha1, entry.sha1))
      return f.url.empty() ? nullptr : &f;
  return nullptr;
}

}  // namespace

SharedOpenedShare ShareCache::fresh(const std::string& code) const {
  const auto now = core::async::Clock::now();
  std::lock_guard lock(mutex_);
  auto it = entries_.find(code);
  // An age of exactly 600 s is already stale: 599 s is a hit, 600 s a miss. The method is const
  // and leaves the stale entry for store to remove.
  if (it == entries_.end() || now - it->second.fetched_at >= kFresh) return nullptr;
  return it->second.share;
}

void ShareCache::store(const std::string& code, SharedOpenedShare share) {
  const auto now = core::async::Clock::now();
  std::lock_guard lock(mutex_);
  // Clears stale entries of all codes, not just this one, so the map doesn't keep links that
  // nobody opens again.
  std::erase_if(entries_, [&](const auto& e) { return now - e.second.fetched_at >= kFresh; });
  entries_[code] = Entry{now, std::move(share)};
}

std::size_t ShareCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

core::Result<std::string> parse_share_link(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode(text);
  // The link forms are tried before the bare code, and both work on the trimmed text.
  if (auto code = share_code_from_link(trimmed)) return std::move(*code);
  if (is_share_code(trimmed)) return std::string(trimmed);
  return core::fail(core::CoreError::area("share_bad_link", "This isn't a Varu share link."));
}

core::Result<SharedOpenedShare> fetch_share(ShareLinks& links, content::ModrinthClient& modrinth,
                                            const std::string& code) {
  auto fetched = share_api_fetch(links.api, code);
  if (!fetched) return core::fail(std::move(fetched.error()));
  if (fetched->spec_fault) return core::fail(content::err_share_invalid(*fetched->spec_fault));
  auto read = content::parse_share_spec(fetched->spec);
  if (!read) return core::fail(std::move(read.error()));
  auto spec = content::decode_share_spec(std::move(*read));
  if (!spec) return core::fail(std::move(spec.error()));

  auto opened = std::make_shared<OpenedShare>();
  opened->version = fetched->version;
  opened->spec = std::move(*spec);
  const auto& content_entries = opened->spec.content;

  std::vector<std::string> version_ids;
  std::vector<std::string> project_ids;
  for (const content::SpecContent& c : content_entries) {
    version_ids.push_back(c.version_id);
    project_ids.push_back(c.project_id);
  }
  auto versions = content::modrinth_get_versions(modrinth, version_ids);
  if (!versions) return core::fail(std::move(versions.error()));
  std::unordered_map<std::string, content::SharedVersion> by_id;
  for (const auto& v : *versions) by_id[v->id] = v;

  for (const content::SpecContent& c : content_entries) {
    // Stays null when the version wasn't returned, belongs to another project than the recipe
    // says, or has no matching file. The entry then goes to unavailable instead of failing the
    // whole link.
    const content::VersionFile* file = nullptr;
    if (auto it = by_id.find(c.version_id); it != by_id.end() && it->second->project_id == c.project_id)
      file = matching_file(*it->second, c);
    if (file)
      opened->available.push_back({c, *file});
    else
      opened->unavailable.push_back(c);
  }

  // Names are only for display, so a failed lookup leaves the map empty and the link still opens;
  // a failed version lookup above ends the fetch.
  if (auto projects = content::modrinth_get_projects(modrinth, project_ids)) {
    for (const auto& p : *projects) opened->names[p->id] = p->title;
  } else {
    core::log::debug(kContentTarget, "share: project names not fetched: {}", projects.error().to_string());
  }

  SharedOpenedShare out = std::move(opened);
  // Reached only by a complete result, so failures aren't cached and the next call tries again.
  links.cache.store(code, out);
  return out;
}

core::Result<SharedOpenedShare> fetch_share_cached(ShareLinks& links, content::ModrinthClient& modrinth,
                                                   const std::string& code) {
  if (auto hit = links.cache.fresh(code)) return hit;
  return fetch_share(links, modrinth, code);
}

void wait_share_link_deletions(ShareLinks& links, core::async::Clock::duration limit) {
  // The exclusive hold is granted only once no deletion has its shared hold. It is released again
  // on return, as it serves only to wait.
  if (auto held = links.deletions.write(core::async::Until::timeout(limit))) return;
  core::log::warn(core::log::kShareLinksTarget,
                  "exited before an instance and its link were deleted: both stay");
}

}  // namespace varu::online
