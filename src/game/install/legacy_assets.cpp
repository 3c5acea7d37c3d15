/*
 * Chooses the folder in which old versions expect assets under their names, and fills it from the
 * hash-named objects of the store. `game_assets_dir` only computes the path;
 * `lay_out_legacy_assets` passes the chosen folder to `place_objects`, which does the file work
 * and whose count it drops.
 */
#include "game/install/legacy_assets.h"

#include <unordered_set>

#include "core/log.h"
#include "core/util/fs.h"

namespace varu::game {

namespace fs = std::filesystem;

std::optional<fs::path> game_assets_dir(const core::Paths& paths, std::string_view index_id, const AssetIndex& index,
                                        const fs::path& game_dir) {
  // Tested first, so an index with both flags set goes to the game folder.
  if (index.map_to_resources) return game_dir / "resources";
  if (!index.virtual_) return std::nullopt;
  // The id has to be one plain folder name. The ".." test looks anywhere in the text, so "a..b" is
  // refused too.
  const bool unusable = index_id.empty() || index_id.find_first_of("/\\") != std::string_view::npos ||
                        index_id.find("..") != std::string_view::npos;
  return paths.store_dir() / "assets" / "virtual" / (unusable ? std::string("_invalid") : std::string(index_id));
}

core::Status lay_out_legacy_assets(const core::Paths& paths, const AssetIndex& index, const fs::path& dest) {
  VARU_TRY(assets::place_objects(paths, index.objects, dest));
  return {};
}

}  // namespace varu::game

namespace varu::game::assets {

namespace {
constexpr std::string_view kLog = "varu_game::assets";
}

core::Result<std::uint64_t> place_objects(const core::Paths& paths, const AssetObjects& objects, const fs::path& dest) {
  // Parent folders already made in this call, so that a folder with thousands of assets is created
  // once.
  std::unordered_set<std::string> made;
  std::uint64_t placed = 0;
  for (const AssetObject& object : objects) {
    const std::string_view name = object.name;
    auto target = core::checked_relative_path(dest, name);
    if (!target) {
      core::log::warn(kLog, "skipping unsafe asset key {}", name);
      continue;
    }
    // The hash becomes a store path: only a real digest may.
    if (!is_asset_hash(object.hash)) {
      core::log::warn(kLog, "skipping asset {} with malformed hash {}", name, object.hash);
      continue;
    }
    std::error_code ec;
    // A missing target sets `ec` and falls through to placing; files skipped here aren't counted.
    if (auto size = fs::file_size(*target, ec); !ec && size == object.size) continue;

    const fs::path parent = target->parent_path();
    if (made.insert(parent.string()).second) {
      fs::create_directories(parent, ec);
      if (ec) return core::fail(core::CoreError::io(parent, ec));
    }
    const fs::path source = paths.asset_object_path(object.hash);
    // A hard link can't be created over an existing name, and copying over a linked target would
    // write into the store's object. An error here is ignored, as the next call sets `ec` anew.
    fs::remove(*target, ec);
    fs::create_hard_link(source, *target, ec);
    if (ec) {
      fs::copy_file(source, *target, fs::copy_options::overwrite_existing, ec);
      if (ec) return core::fail(core::CoreError::io(*target, ec));
    }
    ++placed;
  }
  return placed;
}

}  // namespace varu::game::assets
