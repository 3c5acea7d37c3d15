// Data packs of an instance put into its worlds before each start: the game
// loads data packs only from each world's own `datapacks` folder, while the
// instance keeps them in its game folder's `datapacks`. A marker in each
// world (`.varu-placed`) records which packs this instance placed there,
// with what size and time, so changed packs are copied again, packs the
// instance no longer has are taken out, and whatever the player put in a
// world by hand is left alone. Copies are made under `.varu-partial-{name}`
// and renamed into place when whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace varu::content {

// The world's marker file and the prefix of its copies in progress.
inline constexpr std::string_view kPlacedMarker = ".varu-placed";
inline constexpr std::string_view kPartialPrefix = ".varu-partial-";

// What tells whether a pack changed: its bytes (a folder's summed over
// everything below it) and its newest modification time in whole seconds.
struct PackStamp {
  std::uint64_t bytes = 0;
  std::uint64_t modified = 0;
  bool operator==(const PackStamp&) const = default;
};

// True for a name that is one ordinary path component, doesn't begin with
// ".", and holds none of "/", "\", ":", TAB, line feed or NUL.
bool is_plain_name(std::string_view name);

// Blocking. Puts the instance's packs (folders with a `pack.mcmeta`, and
// ".zip" files, in `game_dir`/datapacks) into every world of `game_dir`/saves
// (a folder with a regular `level.dat`), first sweeping the world's leftover
// copies in progress. Gives (copies made, recorded packs taken out) over all
// worlds, or the first world's error; a failing world still gets its marker
// brought up to date, and the other worlds are served.
core::Result<std::pair<std::uint64_t, std::uint64_t>> place_datapacks(const std::filesystem::path& game_dir,
                                                                      std::string_view instance_id);

}  // namespace varu::content
