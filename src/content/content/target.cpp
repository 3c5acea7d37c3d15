/*
 * Builds the target that content operations work on, either from an instance id or from an
 * existing target, and derives folder paths from the folders stored in it. Neither way of building
 * sets a Java version, so a caller that knows one fills it in afterwards.
 */
#include "content/content/target.h"

#include "core/util/blank.h"
#include "game/instance/instance_config.h"

namespace varu::content {

ContentTarget icon_cache_dir(const core::Paths& paths, std::string_view id, std::string game_version,
                             game::Loader loader, std::optional<std::string> loader_version) {
  ContentTarget t;
  t.id = std::string(id);
  t.game_version = std::move(game_version);
  t.game_dir = game::instance_game_dir(paths, id);
  t.meta_dir = game::instance_varu_dir(paths, id);
  t.loader_version = core::unless_unicode_blank(std::move(loader_version));
  t.loader = loader;
  t.icons_dir = paths.cache_dir() / "icons";
  t.cache_dir = paths.cache_dir();
  return t;
}

ContentTarget retarget_content_target(const ContentTarget& target, std::string game_version, game::Loader loader,
                                      std::optional<std::string> loader_version) {
  ContentTarget t = target;
  t.game_version = std::move(game_version);
  t.loader = loader;
  // The same blank rule as for a new target, so a present version always has text.
  t.loader_version = core::unless_unicode_blank(std::move(loader_version));
  // The copy brought over the old target's value, which must not be offered for another game
  // version.
  t.java_major.reset();
  return t;
}

std::filesystem::path content_folder_path(const ContentTarget& target, ContentFolder folder) {
  return target.game_dir / content_folder_name(folder);
}

std::filesystem::path declaration_cache_dir(const ContentTarget& target) { return target.cache_dir / "mod-decls"; }

}  // namespace varu::content
