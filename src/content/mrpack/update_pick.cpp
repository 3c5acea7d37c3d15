/*
 * Finds newer Modrinth versions for installed files in batches, one per release channel, because
 * the accepted version types apply to a whole request. Answers are matched back to their
 * candidates by lowercase SHA-1 and dropped unless they are a real step forward.
 */
#include "content/mrpack/update_pick.h"

#include <array>

#include "base/ascii.h"
#include "content/modrinth/lookups.h"
#include "content/modrinth/search.h"
#include "content/resolve/candidates.h"
#include "content/util/accepted_loaders.h"

namespace varu::content {

std::vector<std::string> content_kind_loaders(ContentKind kind, game::Loader loader, std::string_view game_version) {
  switch (kind) {
    case ContentKind::ResourcePack: return {"minecraft", "vanilla", "canvas"};
    case ContentKind::Shader: return {"iris", "optifine"};
    case ContentKind::Datapack: return {"datapack"};
    // These kinds have no fixed list and take the loader's accepted names below.
    case ContentKind::Mod:
    case ContentKind::Modpack:
    case ContentKind::Other: break;
  }
  return accepted_loaders_for_game(loader, game_version);
}

ContentKind content_folder_kind(ContentFolder folder) {
  switch (folder) {
    case ContentFolder::Mods: return ContentKind::Mod;
    case ContentFolder::ResourcePacks: return ContentKind::ResourcePack;
    case ContentFolder::ShaderPacks: return ContentKind::Shader;
    case ContentFolder::DataPacks: return ContentKind::Datapack;
  }
  return ContentKind::Mod;
}

core::Result<UpdatesBySha1> pick_update_version(ModrinthClient& client, ContentKind kind, std::string_view game_version,
                                                game::Loader loader, const std::vector<UpdateCandidate>& candidates,
                                                const Cancel& cancel) {
  UpdatesBySha1 out;
  if (candidates.empty()) return out;
  const std::vector<std::string> loaders = content_kind_loaders(kind, loader, game_version);
  const std::vector<std::string> game_versions{modrinth_game_version(game_version)};

  // The index is the number `version_channel` gives, which must stay below 3. The pointers lead
  // into `candidates`, which must outlive the groups.
  std::array<std::vector<const UpdateCandidate*>, 3> groups;
  for (const UpdateCandidate& c : candidates) groups[version_channel(c.link.version_type)].push_back(&c);

  for (unsigned channel = 0; channel < groups.size(); ++channel) {
    const auto& group = groups[channel];
    if (group.empty()) continue;
    std::vector<std::string> hashes;
    hashes.reserve(group.size());
    // hashes[i] belongs to group[i], and the loop over the answers relies on that pairing.
    for (const UpdateCandidate* c : group) hashes.push_back(base::lower_ascii(c->sha1));
    const VersionsByHash answered = VARU_TRY(
        modrinth_version_files_update(client, hashes, loaders, game_versions, channel_version_types(channel), cancel));
    for (std::size_t i = 0; i < group.size(); ++i) {
      const auto found = answered.find(hashes[i]);
      if (found == answered.end()) continue;
      const Version& offered = found->second;
      if (offered.id == group[i]->link.version_id) continue;
      // Equal instants are no update: 14:00 at +02:00 is 12:00 UTC, so neither is later than the
      // other.
      if (version_published_at(offered) <= version_published_at(group[i]->link.date_published)) continue;
      if (offered.files.empty()) continue;
      // Candidates with the same hash share one entry, and the last kept answer stands.
      out.insert_or_assign(hashes[i], offered);
    }
  }
  return out;
}

}  // namespace varu::content
