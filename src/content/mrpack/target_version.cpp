/*
 * Hashes a modpack's override files by feeding each entry through SHA-512 piece by piece, and
 * pairs the path-to-hash map with what opening the pack reported. Opening comes first, so a pack
 * that fails it is not hashed.
 */
#include "content/mrpack/target_version.h"

#include "content/mrpack/open.h"
#include "content/mrpack/overrides.h"
#include "core/util/hash.h"

namespace varu::content {

namespace fs = std::filesystem;

core::Result<std::map<std::string, std::string>> list_override_hashes(const fs::path& pack,
                                                                      const core::async::CancelToken& cancel) {
  std::map<std::string, std::string> hashes;
  VARU_TRY(walk_override_files(
      pack, cancel, nullptr, [&](const std::string& relative, std::uint64_t, const EntryReader& read) -> core::Status {
        // Each entry gets its own hasher, since finishing one consumes it.
        core::Hasher sha512(core::HashKind::Sha512);
        VARU_TRY(read(pack, [&](std::string_view piece) -> core::Status {
          sha512.update(piece);
          return {};
        }));
        // When the walk reports a path twice, the later hash replaces the earlier one, so the
        // walk's order decides which copy counts.
        hashes.insert_or_assign(relative, core::digest_hex(std::move(sha512).finish()));
        return {};
      }));
  return hashes;
}

core::Result<TargetVersion> read_new_modpack_version(const fs::path& pack, const core::TaskHandle& task,
                                                     const core::Endpoints& endpoints) {
  task.set_stage(core::Phrase{"readingModpack", {}, "Reading the modpack"});
  TargetVersion target{.info = VARU_TRY(open_modpack(pack, endpoints))};
  target.override_hashes = VARU_TRY(list_override_hashes(pack, task.cancellation()));
  return target;
}

}  // namespace varu::content
