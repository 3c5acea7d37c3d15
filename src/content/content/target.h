// What every content operation knows of one instance: its folders, game
// version and loader, and the shared caches of the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "content/util/file_names.h"
#include "core/util/paths.h"
#include "game/instance/instance_config.h"

namespace varu::content {

struct ContentTarget {
  std::string id;
  std::string game_version;
  std::filesystem::path game_dir;  // <instance>/minecraft: the content folders lie in it
  std::filesystem::path meta_dir;  // <instance>/.varu: content.json lies in it
  std::optional<std::string> loader_version;  // absent when none or blank
  game::Loader loader = game::Loader::Vanilla;
  std::optional<std::uint32_t> java_major;  // offered to the compatibility checks when known
  std::filesystem::path icons_dir;  // <data>/cache/icons
  std::filesystem::path cache_dir;  // <data>/cache
  bool operator==(const ContentTarget&) const = default;
};

// The target of instance `id` of the data folder `paths`: its folders, the
// given game version, loader and loader version (a blank one is absent), the
// shared cache folders, and no Java version.
ContentTarget icon_cache_dir(const core::Paths& paths, std::string_view id, std::string game_version,
                             game::Loader loader, std::optional<std::string> loader_version);

// A copy of `target` for another game version and loader (a blank loader
// version becomes absent) and no Java version; folders unchanged.
ContentTarget retarget_content_target(const ContentTarget& target, std::string game_version, game::Loader loader,
                                      std::optional<std::string> loader_version);

// The content folder's path: the game folder joined with its name.
std::filesystem::path content_folder_path(const ContentTarget& target, ContentFolder folder);

// The declaration cache folder, `mod-decls` in the shared cache folder.
std::filesystem::path declaration_cache_dir(const ContentTarget& target);

}  // namespace varu::content
