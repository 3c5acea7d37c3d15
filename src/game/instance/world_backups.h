// ZIP backups of an instance's single-player worlds: taking one, listing and
// deleting them, restoring one over its world or as a copy beside it, and
// deleting a world safely (a backup is always taken first).
//
// Backups live in `<data>/backups/<instance id>/` as
// `<world>-YYYY-MM-DD_hh-mm-ss[_n].zip` (UTC). A backup file appears under its
// final name only complete and verified. Symbolic links inside a world are
// neither backed up nor restored, and archive entries whose names would leave
// the restored world are skipped. The callers (the world commands) check the
// names, refuse while the game runs and hold the world's `WorldGuard`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/error.h"
#include "core/task.h"
#include "core/util/paths.h"
#include "game/state/game.h"
#include "game/state/world_guard.h"

namespace varu::game {

struct WorldBackup {
  std::string file;
  std::string world;
  std::string created_at;  // RFC 3339, UTC
  std::uint64_t size_bytes = 0;
  bool operator==(const WorldBackup&) const = default;
};

struct RestoreOutcome {
  std::string folder;
  std::optional<WorldBackup> replaced;  // the safety backup of the replaced world
};

nlohmann::ordered_json world_backup_json(const WorldBackup& b);
// An array of `world_backup_json`, in the list's order.
nlohmann::ordered_json world_backups_json(const std::vector<WorldBackup>& backups);
nlohmann::ordered_json restore_outcome_json(const RestoreOutcome& r);

// What a backup task reports: its steps and byte progress; its cancellation
// is seen before each file or entry. Empty members do nothing.
struct BackupProgress {
  core::async::CancelToken cancel;
  std::function<void(std::string_view step, std::string_view title)> step;
  std::function<void(std::uint64_t total)> bytes_total;
  std::function<void(std::uint64_t n)> advance;
};

// The progress of a task: steps as stages, bytes as its counters.
BackupProgress task_progress(const core::TaskHandle& handle);

// `<data>/backups/<safe instance id>`.
std::filesystem::path backups_dir(const core::Paths& paths, std::string_view instance_id);

// The world name and creation time (RFC 3339) of a backup file name, or none.
struct BackupName {
  std::string world;
  std::string created_at;
};
std::optional<BackupName> backup_entry(std::string_view file_name);

// The listed form of a backup file, or none when it is no backup.
std::optional<WorldBackup> read_entry(const std::filesystem::path& file);
// Newest first; a missing folder is an empty list. Blocking.
std::vector<WorldBackup> list_backups(const std::filesystem::path& backups);
// "Not found" counts as success. Blocking.
core::Status delete_backup(const std::filesystem::path& file);

// Unpacks a backup into the new folder `target`; an archive with "level.dat"
// at its root is taken as it is, else its top folder is dropped.
core::Status extract_backup(const std::filesystem::path& backup_file, const std::filesystem::path& target,
                            const BackupProgress& progress);

// The task bodies. Blocking; the guard is released when they return.
core::Result<WorldBackup> backup(const std::filesystem::path& world_dir, std::string_view world,
                                 const std::filesystem::path& backups, WorldGuard guard, const BackupProgress& progress);
core::Result<WorldBackup> delete_world(const std::filesystem::path& saves, const std::filesystem::path& world_dir,
                                       std::string_view world, const std::filesystem::path& backups,
                                       std::string_view instance_id, const Game& game, WorldGuard guard,
                                       const BackupProgress& progress);
core::Result<RestoreOutcome> restore(const std::filesystem::path& saves, std::string_view world,
                                     const std::filesystem::path& backups, const std::filesystem::path& backup_file,
                                     std::string_view instance_id, const Game& game,
                                     std::optional<std::string> copy_name, WorldGuard guard,
                                     const BackupProgress& progress);

// `world_game_running` "Close Minecraft first: this world may be open."
core::CoreError world_game_running();

}  // namespace varu::game
