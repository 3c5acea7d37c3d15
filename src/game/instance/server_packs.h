// Pruning the resource packs servers leave in an instance's
// "minecraft/downloads/<server>/" folders: the newest pack of each folder
// stays while it is at most 30 days old; older packs and debris go.
// Symbolic links are never followed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/async/join_handle.h"
#include "core/error.h"
#include "game/meta/game_state.h"

namespace varu::game {

struct RemovableFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool operator==(const RemovableFile&) const = default;
};

struct RemovalTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool operator==(const RemovalTotals&) const = default;
};

inline constexpr std::uint32_t kServerPackKeepDays = 30;

// The files to remove under one `downloads` folder, server folder by server
// folder: first its debris (regular files not named by 40 hex digits), then
// its packs newest first, less the newest one when `keep_recent` is set and
// it is at most `keep_days` old (or dated after `now`). Blocking.
std::vector<RemovableFile> removable_server_packs(const std::filesystem::path& downloads, bool keep_recent,
                                                  std::uint32_t keep_days, std::chrono::system_clock::time_point now);

// Removes the files; counts a removed file, and its size only when it had no
// other hard link; then removes each emptied folder that lies directly in a
// folder named "downloads". A file that is already gone is not counted.
// Blocking.
RemovalTotals remove_files(std::vector<RemovableFile> files);

// One pruning run over every instance, or only `instance_id`, skipping busy
// instances (tested just before each instance). Blocking; never fails.
RemovalTotals prune_server_packs(const MetaState& state, const std::optional<std::string>& instance_id);

// Starts a background run when the settings' `cleanServerPacks` is on and
// returns at once with its handle (an empty one when nothing started); the
// outcome goes to the log only. The state must outlive the run: drop the
// handle only where it does, join it where it may not.
core::async::JoinHandle<void> spawn_server_pack_pruning(MetaState& state, std::optional<std::string> instance_id);

}  // namespace varu::game
