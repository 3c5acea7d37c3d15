// The background check of a launched version's asset objects. The launch
// doesn't wait for it: right after the game has started it looks at the
// store's objects of the version's asset index (metadata only, nothing is
// hashed), and when any is missing or of the wrong size it deletes the
// instance's install stamp so the next launch installs again. It takes none
// of the install locks and reports only to the log.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/util/paths.h"

namespace varu::game {

class Game;

// The check itself: the number of objects (each hash once) that are missing
// or of another size; with any, the warning is logged and the instance's
// install.json removed (a failed removal is ignored). An unreadable or
// invalid index is the error. Blocking.
core::Result<std::size_t> check_asset_objects(const core::Paths& paths, std::string_view asset_index,
                                              std::string_view instance_id);

// Runs the check (blocking); any error becomes the debug line
// "asset check skipped: {}" and is dropped.
void asset_check_task(const core::Paths& paths, std::string asset_index, std::string instance_id);

// Starts `asset_check_task` in the background and returns at once; without an
// asset index nothing starts. Gives whether a check was started.
bool spawn_asset_check(const Game& game, std::string_view instance_id, const std::optional<std::string>& asset_index);

}  // namespace varu::game
