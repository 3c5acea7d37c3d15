/*
 * Compares a game folder with a pack's file list and a map of override hashes, and builds a fresh
 * record from them. Pack files and overrides are checked in two separate parallel passes, and the
 * results are sorted into lists afterwards on the calling thread. Both passes find files in the
 * same way, accepting a disabled copy in place of the plain one.
 */
#include "content/mrpack/survey.h"

#include <algorithm>
#include <span>

#include "content/util/hash_text.h"
#include "content/util/parallel_map.h"
#include "content/util/relative_path.h"
#include "core/util/file_kind.h"
#include "core/util/hash.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

// The name found (the path, else the path with ".disabled") and its full
// path, when it is a regular file (a final link not followed).
std::optional<std::pair<std::string, fs::path>> locate_pack_file(const fs::path& game_dir, const std::string& path) {
  // The plain name is tried first, so it wins when both `a.jar` and `a.jar.disabled` exist.
  for (const std::string& name : {path, path + ".disabled"}) {
    auto joined = join_relative(game_dir, name);
    if (joined && core::is_own_regular_file(*joined)) return std::pair{name, std::move(*joined)};
  }
  return std::nullopt;
}

FileCheck file_matches_entry(const fs::path& game_dir, const PackFile& file) {
  const auto found = locate_pack_file(game_dir, file.path);
  if (!found) return FileAbsent{};
  // Holds the name as found, such as `mods/off.jar.disabled`, and not the pack's path.
  const FileDiffers differs{found->first};
  std::error_code ec;
  const auto size = fs::file_size(found->second, ec);
  // A size of 0 in the entry means no size check. Otherwise a wrong size settles the matter
  // without hashing the file.
  if (ec || (file.size != 0 && size != file.size)) return differs;
  const auto hashes = core::hash_file_hex(found->second);
  if (!hashes) return differs;
  // When a SHA-512 is given it decides alone; the SHA-1 is used just in its absence. With neither,
  // the file counts as different, since nothing confirms it.
  if (file.sha512) return same_hex_text(*file.sha512, hashes->sha512) ? FileCheck(FileMatches{}) : differs;
  if (file.sha1) return same_hex_text(*file.sha1, hashes->sha1) ? FileCheck(FileMatches{}) : differs;
  return differs;
}

// The instance name of an override file present with other bytes.
std::optional<std::string> override_differs(const fs::path& game_dir, const std::string& path,
                                            const std::string& sha512) {
  const auto found = locate_pack_file(game_dir, path);
  if (!found) return std::nullopt;
  const auto hashes = core::hash_file_hex(found->second);
  // A file that can't be hashed is not reported as changed here, whereas a pack file in that state
  // counts as different.
  if (!hashes || same_hex_text(hashes->sha512, sha512)) return std::nullopt;
  return found->first;
}

}  // namespace

PackSurvey survey_pack_files(const fs::path& game_dir, const PackInfo& pack,
                             const std::map<std::string, std::string>& override_hashes,
                             const std::optional<PackLink>& link) {
  PackSurvey out;
  std::vector<const PackFile*> checked;
  // A path that is also an override is left to the override pass, because the instance is expected
  // to hold the override's bytes there.
  for (const PackFile& f : pack.files)
    if (!override_hashes.contains(f.path)) checked.push_back(&f);
  const auto checks = parallel_map(std::span<const PackFile* const>(checked),
                                   [&](const PackFile* f) { return file_matches_entry(game_dir, *f); });
  // Relies on `checks[i]` being the answer for `checked[i]`, which also keeps the lists in pack
  // order.
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (std::holds_alternative<FileMatches>(checks[i])) {
      ++out.matching;
    } else if (std::holds_alternative<FileAbsent>(checks[i])) {
      out.missing.push_back(checked[i]->path);
    } else {
      out.differs.push_back(std::get<FileDiffers>(checks[i]).name);
    }
  }
  // A span needs its elements side by side in memory, which a map doesn't offer, so the entries
  // are copied to a vector.
  const std::vector<std::pair<std::string, std::string>> overrides(override_hashes.begin(), override_hashes.end());
  const auto changed = parallel_map(
      std::span<const std::pair<std::string, std::string>>(overrides),
      [&](const std::pair<std::string, std::string>& o) { return override_differs(game_dir, o.first, o.second); });
  for (const auto& name : changed)
    if (name) out.changed_overrides.push_back(*name);

  out.record.info = pack;
  // The pack's own override list is dropped and refilled from the map, so the record's overrides
  // come out sorted by path.
  out.record.info.overrides.clear();
  for (const auto& [path, hash] : override_hashes) out.record.info.overrides.push_back({path, hash});
  out.record.removed = out.missing;
  out.record.link = link;
  return out;
}

}  // namespace varu::content
