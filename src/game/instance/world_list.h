// The single-player worlds of a game folder as the world list shows them,
// read from each world's `level.dat`. A world whose `level.dat` can't be
// read is still listed, under its folder name. Blocking.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/nbt.h"

namespace varu::game {

enum class WorldGameMode { Survival, Creative, Adventure, Spectator, Hardcore };

struct WorldInfo {
  std::string folder;
  std::string name;
  std::optional<std::string> last_played_at;
  std::optional<WorldGameMode> game_mode;
  std::optional<std::string> icon_path;
  bool operator==(const WorldInfo&) const = default;
};

// The name, last play time and mode found in a `level.dat` root (folder and
// icon left as given).
void read_level_data(const core::NbtCompound& root, WorldInfo& world);

// Every world of `<game folder>/saves`: the most recently played first (by
// the text of their times), then the others, each group by name (bytes).
std::vector<WorldInfo> list_worlds(const std::filesystem::path& game_dir);

nlohmann::ordered_json worlds_json(const std::vector<WorldInfo>& worlds);

}  // namespace varu::game
