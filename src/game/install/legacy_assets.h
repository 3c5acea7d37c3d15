// Assets of old versions laid out under their own names (a "resources"
// folder of the game folder, or a "virtual" folder of the asset store),
// hard-linked from the store's hash-named objects where the file system
// allows, copied otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/meta/asset_index.h"

namespace varu::game {

// Where the index wants its assets by name: <game folder>/resources when it
// maps to resources, else <data>/store/assets/virtual/<index id> when it is
// virtual (an empty id, or one holding '/', '\' or "..", gives "_invalid"),
// else none.
std::optional<std::filesystem::path> game_assets_dir(const core::Paths& paths, std::string_view index_id,
                                                     const AssetIndex& index,
                                                     const std::filesystem::path& game_dir);

}  // namespace varu::game

namespace varu::game::assets {

// Places every object under `dest` by its name, in name order, and gives the
// number placed. A target of the object's size is taken as in place; a name
// that would leave `dest` (or an object whose hash isn't 40 hex digits) is
// skipped with a warning. Fails with the `Io` of a folder that can't be made
// or a file that can neither be linked nor copied. Blocking.
core::Result<std::uint64_t> place_objects(const core::Paths& paths, const AssetObjects& objects,
                                          const std::filesystem::path& dest);

}  // namespace varu::game::assets

namespace varu::game {

// `place_objects` of the index's objects. Blocking.
core::Status lay_out_legacy_assets(const core::Paths& paths, const AssetIndex& index,
                                   const std::filesystem::path& dest);

}  // namespace varu::game
