/*
 * Computes a pack file's SHA-1, asks Modrinth which versions such hashes belong to, and uses both
 * kinds of knowledge to keep instances tied to their modpack. The periodic run first sorts
 * instances into followed ones and ones with a hash but no link, then does one lookup for the
 * second group. Those that are found get their link written to disk and join the followed list,
 * which is handed to the update search at the end.
 */
#include "content/mrpack/recover.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/ascii.h"
#include "content/modrinth/lookups.h"
#include "content/mrpack/link.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"

namespace varu::content {

namespace {

constexpr std::size_t kChunk = 262'144;
constexpr std::string_view kLogTarget = core::log::kModpackTarget;

// An instance without a source whose record has a hash but no link, kept until the shared lookup
// has answered.
struct UnlinkedPack {
  std::string instance_id;
  std::string source_sha1;
};

std::filesystem::path state_dir(const game::Game& game, std::string_view id) {
  return game::instance_varu_dir(game.paths(), id);
}

// Links the record (when there is one), then the instance's source.
core::Status follow_pack(game::Game& game, std::string_view id, const PackLink& link) {
  const std::filesystem::path dir = state_dir(game, id);
  // The record goes first: if reading or writing it fails, the function returns before the
  // instance's source is touched.
  if (auto record = VARU_TRY(read_pack_record(dir))) {
    record->link = link;
    VARU_TRY(write_pack_record(dir, *record));
  }
  return change_instance_record(game, id, [&](game::InstanceConfig& c) {
    c.source = game::SourceModrinth{link.project_id, link.version_id};
  });
}

}  // namespace

core::Result<std::string> pack_file_sha1(const std::filesystem::path& file) {
  const base::UniqueFd fd = VARU_TRY(core::open_regular_file(file));
  core::Hasher sha1(core::HashKind::Sha1);
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal can interrupt the read before any byte arrives; the same read is then simply
      // tried again.
      if (errno == EINTR) continue;
      return core::fail(core::CoreError::io_errno(file, errno));
    }
    if (n == 0) break;
    // A read may fill less than the buffer, so just the `n` bytes received are hashed. With full
    // reads, 600,000 bytes go in as 262,144, 262,144 and 75,712.
    sha1.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return core::digest_hex(std::move(sha1).finish());
}

core::Result<std::unordered_map<std::string, PackLink>> recover_modpack_record(ModrinthClient& client,
                                                                               const std::vector<std::string>& hashes,
                                                                               const Cancel& cancel) {
  std::unordered_map<std::string, PackLink> out;
  if (hashes.empty()) return out;
  const VersionsByHash found = VARU_TRY(modrinth_version_files(client, hashes, cancel));
  for (const auto& [hash, version] : found) {
    // Letter case is evened out for the comparison alone. The result keeps the key as the lookup
    // gave it, and callers search by that text.
    const std::string wanted = base::lower_ascii(hash);
    for (const VersionFile& file : version.files) {
      if (!file.hashes.sha1 || base::lower_ascii(*file.hashes.sha1) != wanted) continue;
      if (file.filename.ends_with(".mrpack")) out.emplace(hash, PackLink{version.project_id, version.id});
      // The first file with the wanted hash settles it, whatever its name: a matching `mod.jar`
      // ends the search with no link.
      break;
    }
  }
  return out;
}

core::Result<std::vector<PackUpdate>> rebuild_modpack_record(const std::shared_ptr<game::Game>& game,
                                                             ModrinthClient& client, const Cancel& cancel) {
  std::vector<FollowedPack> followed;
  std::vector<UnlinkedPack> unlinked;
  for (const game::InstanceSummary& instance : VARU_TRY(game::list(*game))) {
    const auto config = game::load(*game, instance.id);
    // An instance whose config can't be loaded is passed over, and the run goes on.
    if (!config || config->settings.check_pack_updates == false) continue;
    if (!config->source) {
      // Records are read just for instances without a source, so a damaged record of a followed
      // instance can't stop the run.
      const auto record = VARU_TRY(read_pack_record(state_dir(*game, instance.id)));
      if (record && !record->link && record->source_sha1) unlinked.push_back({instance.id, *record->source_sha1});
    } else if (const auto* modrinth = std::get_if<game::SourceModrinth>(&*config->source)) {
      followed.push_back({instance.id, modrinth->project_id, modrinth->version_id});
    }
  }

  if (!unlinked.empty()) {
    std::vector<std::string> hashes;
    for (const UnlinkedPack& u : unlinked) hashes.push_back(u.source_sha1);
    if (auto found = recover_modpack_record(client, hashes, cancel); !found) {
      core::log::info(kLogTarget, "modpack files not looked up on Modrinth: {}", found.error().to_string());
    } else {
      for (const UnlinkedPack& u : unlinked) {
        // Going over the instances and not over the answers lets two instances with the same hash
        // both be linked.
        const auto link = found->find(u.source_sha1);
        if (link == found->end()) continue;
        if (auto made = follow_pack(*game, u.instance_id, link->second); !made) {
          core::log::warn(kLogTarget, "{}: couldn't follow its modpack: {}", u.instance_id, made.error().to_string());
          continue;
        }
        core::log::info(kLogTarget, "{}: its modpack file is Modrinth's {} {}: following it", u.instance_id,
                        link->second.project_id, link->second.version_id);
        // Reached after both writes succeeded, so an instance that couldn't be linked isn't
        // searched as followed.
        followed.push_back({u.instance_id, link->second.project_id, link->second.version_id});
      }
      game::notify_changed(game);
    }
  }

  return find_pack_updates(client, followed, cancel);
}

}  // namespace varu::content
