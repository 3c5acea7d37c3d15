/*
 * Builds the world list by scanning the saves folder and turning each folder with a regular
 * `level.dat` into a `WorldInfo`. `list_worlds` calls `read_world` for each entry, which fills in
 * fallbacks first and then lets `read_level_data` overwrite what the file provides. Values that
 * are missing or out of range leave their field as it was, and `worlds_json` leaves out the
 * optional fields that stayed empty.
 */
#include "game/instance/world_list.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/instance/game_folders.h"

namespace varu::game {

namespace fs = std::filesystem;

namespace {

// The first millisecond of the year 10000 in Unix time. RFC 3339 years have four digits, and a
// fifth would also break the sorting by text: "10000" comes before "2025".
constexpr std::int64_t kYear10000Ms = 253'402'300'800'000;

// The first entry with the name decides. The result points into `c` and is valid only as long as
// `c` is.
const core::NbtCompound* compound_of(const core::NbtCompound& c, std::string_view name) {
  for (const auto& e : c.entries)
    if (e.name == name) return e.tag.get<core::NbtCompound>();
  return nullptr;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string_view mode_name(WorldGameMode m) {
  switch (m) {
    case WorldGameMode::Survival: return "survival";
    case WorldGameMode::Creative: return "creative";
    case WorldGameMode::Adventure: return "adventure";
    case WorldGameMode::Spectator: return "spectator";
    case WorldGameMode::Hardcore: return "hardcore";
  }
  return "survival";
}

}  // namespace

void read_level_data(const core::NbtCompound& root, WorldInfo& world) {
  const core::NbtCompound* data = compound_of(root, "Data");
  if (!data) return;
  bool hardcore = false;
  // A "hardcore" value directly in "Data" wins even when it is 0; "difficulty_settings" is
  // consulted only when there is none.
  if (auto h = core::nbt_compound_get_int(*data, "hardcore")) {
    hardcore = *h != 0;
  } else if (const auto* difficulty = compound_of(*data, "difficulty_settings")) {
    hardcore = core::nbt_compound_get_int(*difficulty, "hardcore").value_or(0) != 0;
  }
  if (hardcore) {
    world.game_mode = WorldGameMode::Hardcore;
  } else if (auto t = core::nbt_compound_get_int(*data, "GameType"); t && *t >= 0 && *t <= 3) {
    // Relies on the order of the enum: 0 to 3 are Survival to Spectator, so 2 gives Adventure. The
    // range check keeps 4 from becoming Hardcore.
    world.game_mode = static_cast<WorldGameMode>(*t);
  }
  if (auto name = core::nbt_compound_get_str(*data, "LevelName"); name && !name->empty()) world.name = *name;
  if (auto played = core::nbt_compound_get_int(*data, "LastPlayed"); played && *played > 0 && *played < kYear10000Ms)
    world.last_played_at = core::rfc3339_from_unix_ms(static_cast<std::uint64_t>(*played));
}

namespace {

// The world in `folder`, or none when it has no regular `level.dat`.
std::optional<WorldInfo> read_world(const fs::path& folder) {
  WorldInfo world;
  world.folder = core::utf8_lossy(folder.filename().string());
  world.name = world.folder;
  const fs::path level = folder / "level.dat";
  if (!is_regular(level)) return std::nullopt;
  if (auto bytes = core::read_whole_file(level)) {
    if (auto root = core::nbt_read_file_bytes(*bytes)) {
      // Starts as a copy, so the folder name stays as the name when there is no "LevelName".
      WorldInfo read = world;
      read_level_data(*root, read);
      world = std::move(read);
    }
  }
  if (const fs::path icon = folder / "icon.png"; is_regular(icon)) world.icon_path = core::utf8_lossy(icon.string());
  return world;
}

}  // namespace

std::vector<WorldInfo> list_worlds(const fs::path& game_dir) {
  std::vector<WorldInfo> out;
  for (const fs::directory_entry& entry : core::list_folder(game_dir / kSavesFolder).entries) {
    if (auto w = read_world(entry.path())) out.push_back(std::move(*w));
  }
  std::stable_sort(out.begin(), out.end(), [](const WorldInfo& a, const WorldInfo& b) {
    if (a.last_played_at.has_value() != b.last_played_at.has_value()) return a.last_played_at.has_value();
    // Past the first check both worlds have a time or neither has, so testing `a` covers both.
    if (a.last_played_at && *a.last_played_at != *b.last_played_at) return *a.last_played_at > *b.last_played_at;
    return a.name < b.name;
  });
  return out;
}

nlohmann::ordered_json worlds_json(const std::vector<WorldInfo>& worlds) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& w : worlds) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["folder"] = w.folder;
    o["name"] = w.name;
    if (w.last_played_at) o["lastPlayedAt"] = *w.last_played_at;
    if (w.game_mode) o["gameMode"] = mode_name(*w.game_mode);
    if (w.icon_path) o["iconPath"] = *w.icon_path;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace varu::game
