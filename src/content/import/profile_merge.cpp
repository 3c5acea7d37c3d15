/*
 * Reduces each group of profiles to one record by sorting it, copying the short form of its
 * members and moving the first one out; the groups are used up on the way, so a merge can be
 * walked once.
 */
#include "content/import/profile_merge.h"

#include <utility>

#include "content/import/file_text.h"

namespace varu::content {

SharedProfile shared_profile_of(const ImportedInstance& r) {
  return SharedProfile{.source_id = r.source_id,
                       .name = r.name,
                       .game_version = r.game_version,
                       .loader = r.loader,
                       .follows_latest = r.follows_latest};
}

std::optional<ImportedInstance> SharedProfileMerge::next() {
  while (at_ < groups_.size()) {
    std::vector<ImportedInstance>& group = groups_[at_++];
    if (group.empty()) continue;
    // A lone profile goes out unchanged, with no shared list.
    if (group.size() == 1) return std::move(group.front());
    // Played profiles first, newest first; the others keep the reader's order.
    internal::sort_played_first(group);
    // The short forms must be copied before the front record is moved from, or the first entry
    // would be built from an emptied record.
    std::vector<SharedProfile> profiles;
    profiles.reserve(group.size());
    for (const ImportedInstance& r : group) profiles.push_back(shared_profile_of(r));
    ImportedInstance kept = std::move(group.front());
    kept.shared_profiles = std::move(profiles);
    group.clear();
    return kept;
  }
  return std::nullopt;
}

}  // namespace varu::content
