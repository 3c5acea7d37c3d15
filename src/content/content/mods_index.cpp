/*
 * Picks the mod entries out of a freshly loaded index and hands them to the declaration scan, with
 * names relative to the `mods` folder.
 */
#include "content/content/mods_index.h"

#include <string>
#include <string_view>
#include <utility>

#include "content/content/index.h"

namespace varu::content {

core::Result<std::vector<ScannedMod>> pack_mods_index(const ContentTarget& target, const DeclarationContext& context) {
  constexpr std::string_view kPrefix = "mods/";
  Index index = load_content_index(content_index_path(target.meta_dir));
  std::vector<std::pair<std::string, IndexEntry>> taken;
  // The slash in the prefix keeps out a bare "mods" key; "mods/sub/c.jar" becomes "sub/c.jar".
  // Moving entries is fine because `index` is a local copy.
  for (auto& [key, entry] : index.files)
    if (key.starts_with(kPrefix)) taken.emplace_back(key.substr(kPrefix.size()), std::move(entry));
  return declared_scan_task(context, target.game_dir / "mods", taken);
}

}  // namespace varu::content
