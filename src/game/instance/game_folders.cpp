/*
 * Appends a fixed folder name to the path from `instance_game_dir`, so both results follow any
 * change to where the game folder lies.
 */
#include "game/instance/game_folders.h"

#include "game/instance/instance_config.h"

namespace varu::game {

std::filesystem::path instance_saves_dir(const core::Paths& paths, std::string_view id) {
  return instance_game_dir(paths, id) / kSavesFolder;
}

std::filesystem::path instance_screenshots_dir(const core::Paths& paths, std::string_view id) {
  return instance_game_dir(paths, id) / kScreenshotsFolder;
}

}  // namespace varu::game
