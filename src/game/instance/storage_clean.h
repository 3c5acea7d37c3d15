// The storage clean-up of instances: archived game logs and old crash
// reports, and the server resource packs the game downloaded. Selection never
// fails on a bad entry and never follows a symbolic link.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "game/instance/server_packs.h"
#include "game/state/game.h"

namespace varu::game {

// A regular file (own metadata) of a folder whose name passes `accept`.
struct FileStamp {
  std::filesystem::path path;
  std::chrono::system_clock::time_point modified;  // the epoch when unreadable
  std::uint64_t size = 0;
};

// The archived logs (`minecraft/logs/*.log.gz`) and every crash report but
// the newest (`minecraft/crash-reports/*.txt`) of an instance folder. Blocking.
std::vector<RemovableFile> removable_logs(const std::filesystem::path& instance_dir);

enum class CleanTarget { ServerPacks, Logs };

// Removes the target's files from every instance not in use by a running or
// starting game or a task, and sums what went. Blocking; never fails.
RemovalTotals storage_clean_instances(const Game& game, CleanTarget target);

}  // namespace varu::game
