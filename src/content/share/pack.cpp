/*
 * Turns a recipe into a Modrinth pack. `share_spec_to_entries` joins the recipe's content with its
 * download details into a plan, `share_pack_index` renders the plan as the index JSON, and
 * `write_share_pack` zips that index with the recipe's configuration files. The plan doesn't carry
 * which files are turned off, so `turn_off_disabled` renames those in the game folder from the
 * recipe itself. Small helpers map loader kinds, build the pack's path and choose a display name.
 */
#include "content/share/pack.h"

#include <stdio.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <memory>
#include <system_error>

#include "base/ascii.h"
#include "content/mrpack/game_way.h"
#include "content/util/zip_archive.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/staged_file.h"

namespace varu::content {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "varu_content::share";
constexpr std::string_view kIndexName = "modrinth.index.json";

// Vanilla has no dependency key of its own; `share_pack_index` doesn't call this for it.
std::string_view dependency_name(game::Loader loader) {
  switch (loader) {
    case game::Loader::Fabric: return "fabric-loader";
    case game::Loader::Quilt: return "quilt-loader";
    case game::Loader::NeoForge: return "neoforge";
    case game::Loader::Forge: return "forge";
    case game::Loader::Vanilla: break;
  }
  return "";
}

}  // namespace

// The path and SHA-1 come from the recipe, the size, URL and SHA-512 from the version file, so the
// two halves of a pair must belong together. `total_bytes` sums these downloads and leaves out the
// configuration files.
PackInfo share_spec_to_entries(const Spec& spec, const std::vector<std::pair<SpecContent, ShareVersionFile>>& pairs,
                               std::uint64_t version) {
  PackInfo plan;
  plan.name = spec.name;
  plan.version_id = std::to_string(version);
  plan.game_version = spec.minecraft;
  plan.loader = spec_game_loader(spec.loader.kind);
  plan.loader_version = spec.loader.kind == SpecLoaderKind::Vanilla ? std::nullopt : spec.loader.version;
  for (const auto& [entry, file] : pairs) {
    PackFile f;
    f.path = std::string(spec_content_folder(entry.kind)) + "/" + entry.file_name;
    f.size = file.size;
    f.sha1 = entry.sha1;
    if (file.sha512) f.sha512 = base::lower_ascii(*file.sha512);
    f.urls = {file.url};
    plan.total_bytes += f.size;
    plan.files.push_back(std::move(f));
  }
  return plan;
}

std::string share_pack_index(const PackInfo& plan) {
  // A run-time map: keys sorted at every level.
  nlohmann::json index;
  index["dependencies"]["minecraft"] = plan.game_version;
  if (plan.loader != game::Loader::Vanilla && plan.loader_version)
    index["dependencies"][std::string(dependency_name(plan.loader))] = *plan.loader_version;
  // Set up front so that a plan without files still gives an empty array.
  index["files"] = nlohmann::json::array();
  for (const auto& f : plan.files) {
    nlohmann::json hashes = nlohmann::json::object();
    if (f.sha1) hashes["sha1"] = *f.sha1;
    if (f.sha512) hashes["sha512"] = *f.sha512;
    index["files"].push_back({{"downloads", f.urls}, {"fileSize", f.size}, {"hashes", hashes}, {"path", f.path}});
  }
  index["formatVersion"] = 1;
  index["game"] = "minecraft";
  index["name"] = plan.name;
  index["versionId"] = plan.version_id;
  // Invalid UTF-8, say in the name, is replaced instead of making `dump` throw.
  return index.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

core::Status write_share_pack(const Spec& spec, const PackInfo& plan, const fs::path& target) {
  const std::string index = share_pack_index(plan);
  // Staged owner-only, with the mode of a file it replaces; the ZIP writer
  // renames a temporary of its own over it, made no wider.
  core::StagedFile staged = VARU_TRY(core::StagedFile::open(target, {.sync = false}));
  staged.hand_over();
  ZipWriter zip = VARU_TRY(ZipWriter::create(staged.temp()));
  // The entries' bytes live until the archive is written.
  VARU_TRY(zip.add_bytes(kIndexName, index));
  // An mrpack installer copies what lies under `overrides/` into the game folder, so
  // "config/a.json" is stored as "overrides/config/a.json".
  for (const auto& f : spec.files) VARU_TRY(zip.add_bytes("overrides/" + f.path, f.content));
  VARU_TRY(zip.close());
  // Reached only when the archive closed without error; an earlier failure returns before this
  // step puts the pack at `target`.
  return staged.place();
}

// Code "abc" at version 3 gives "shares/abc-3.mrpack", so the versions of one link lie side by
// side.
fs::path share_pack_path(const fs::path& folder, std::string_view code, std::uint64_t version) {
  return folder / "shares" / (std::string(code) + "-" + std::to_string(version) + ".mrpack");
}

// Best effort: a failed rename is logged, not returned, and doesn't stop the rest. The files must
// be in place beforehand, since one that isn't found is skipped without a message.
void turn_off_disabled(const Spec& spec, const fs::path& game_dir) {
  const auto root = core::FolderHandle::open(game_dir);
  if (!root) {
    core::log::warn(kTarget, "couldn't turn files off in {}: {}", game_dir.string(), root.error().to_string());
    return;
  }
  for (const auto& entry : spec.content) {
    if (entry.enabled) continue;
    const std::string relative = std::string(spec_content_folder(entry.kind)) + "/" + entry.file_name;
    // Only a regular file, reached as the pack's files are (a folder linked
    // out of the game folder, a shared `mods`, is not the share's) and looked
    // at without following a link: a link or a folder in its place stays as
    // it is.
    const auto found = find_game_file(*root, relative, false);
    if (!found || !found->place || !found->place->existing || !S_ISREG(found->place->existing->st_mode)) continue;
    const core::FolderHandle::Place& place = *found->place;
    const std::string off = place.name + ".disabled";
    // Both names are resolved against the same open folder, so the rename stays in the folder that
    // was examined. A file already called "a.jar.disabled" is replaced, as POSIX rename does.
    if (::renameat(place.dir.get(), place.name.c_str(), place.dir.get(), off.c_str()) != 0)
      core::log::warn(kTarget, "couldn't turn {} off: {}", place.path(*root).string(),
                      std::system_category().message(errno));
  }
}

game::Loader spec_game_loader(SpecLoaderKind kind) {
  switch (kind) {
    case SpecLoaderKind::Vanilla: return game::Loader::Vanilla;
    case SpecLoaderKind::Fabric: return game::Loader::Fabric;
    case SpecLoaderKind::Quilt: return game::Loader::Quilt;
    case SpecLoaderKind::NeoForge: return game::Loader::NeoForge;
    case SpecLoaderKind::Forge: return game::Loader::Forge;
  }
  return game::Loader::Vanilla;
}

// Titles are keyed by project id; a project without one is shown by its file name.
std::string display_name_lookup(const std::map<std::string, std::string>& titles, const SpecContent& entry) {
  if (auto it = titles.find(entry.project_id); it != titles.end()) return it->second;
  return entry.file_name;
}

core::CoreError err_share_no_record() {
  return core::CoreError::area("share_no_record", "This instance wasn't made from a link.");
}

}  // namespace varu::content
