/*
 * Connects the world commands of an instance to the functions that do the file work. Backing up,
 * deleting and restoring a world share one path: `begin_world_change` checks the request and
 * returns the world's guard, the folders are worked out, and `run_world_task` runs the work as a
 * task that owns the guard. Refusals from `begin_world_change` come back before a task is started.
 * Listing, and deleting a backup file, need only an instance that loads and take no guard.
 */
#include "game/instance/world_ops.h"

#include <fmt/format.h>

#include "core/run_as_task.h"
#include "game/instance/game_folders.h"
#include "game/instance/instance_ops.h"

namespace varu::game {

namespace fs = std::filesystem;

namespace {

// A world or backup name: not empty, no leading ".", no NUL, "/" or "\";
// else `InvalidInput` "Invalid name \"{}\".".
core::Status check_world_name(std::string_view name);

// The guard for a change of `world` in the instance `id`: a valid name, the
// instance loads, none of its games or tasks runs, and no other change of
// that world is under way.
core::Result<WorldGuard> begin_world_change(const Game& game, std::string_view id, std::string_view world) {
  // The name is checked before anything uses it, and the guard is taken last, so a refused request
  // never holds one.
  VARU_TRY_VOID(check_world_name(world));
  VARU_TRY_VOID(load(game, id));
  if (game.is_busy(id)) return core::fail(world_game_running());
  return world_guard(id, world);
}

core::CoreError not_a_backup(std::string_view file) {
  return core::CoreError::invalid_input(fmt::format("\"{}\" isn't a world backup.", file));
}

// Runs a world operation as a task of `kind` titled `english` with the world.
template <class Body>
auto run_world_task(const Game& game, std::string kind, std::string code, std::string_view english,
                    std::string_view world, Body body) {
  // `english` is a run-time format string with one "{}" for the world, so a malformed one throws
  // here instead of failing to compile.
  core::Phrase title{
      std::move(code), {{"world", std::string(world)}}, fmt::vformat(english, fmt::make_format_args(world))};
  // `body` and the lambdas passed in by the callers capture locals by reference, so this counts on
  // `run_as_task` finishing the body before it returns.
  return core::run_as_task(game.options().tasks.get(),
                           core::TaskSpec{std::move(kind), std::move(title), std::nullopt, std::nullopt},
                           [&](const core::TaskHandle& handle) { return body(task_progress(handle)); });
}

core::Status check_world_name(std::string_view name) {
  // The explicit length 3 is needed because the set starts with a NUL; without it the set would be
  // empty and "a/b" would pass. The leading dot rule also refuses "..", so a name joined to a
  // folder stays directly inside it.
  if (name.empty() || name.front() == '.' || name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos)
    return core::fail(core::CoreError::invalid_input(fmt::format("Invalid name \"{}\".", name)));
  return {};
}

}  // namespace

core::Result<std::vector<WorldInfo>> instance_worlds(const Game& game, std::string_view instance_id) {
  // Makes an id that doesn't load an error instead of an empty list.
  VARU_TRY_VOID(load(game, instance_id));
  return list_worlds(instance_game_dir(game.paths(), instance_id));
}

core::Result<std::vector<WorldBackup>> instance_world_backups(const Game& game, std::string_view instance_id) {
  VARU_TRY_VOID(load(game, instance_id));
  return list_backups(backups_dir(game.paths(), instance_id));
}

core::Result<WorldBackup> back_up_instance_world(const Game& game, std::string_view instance_id,
                                                 std::string_view world) {
  auto guard = VARU_TRY(begin_world_change(game, instance_id, world));
  const fs::path world_dir = instance_saves_dir(game.paths(), instance_id) / world;
  const fs::path backups = backups_dir(game.paths(), instance_id);
  return run_world_task(
      game, "world_backup", "worldBackup", "Backing up {}", world,
      [&](const BackupProgress& progress) { return backup(world_dir, world, backups, std::move(guard), progress); });
}

core::Result<WorldBackup> delete_instance_world(const Game& game, std::string_view instance_id,
                                                std::string_view world) {
  auto guard = VARU_TRY(begin_world_change(game, instance_id, world));
  const fs::path saves = instance_saves_dir(game.paths(), instance_id);
  const fs::path backups = backups_dir(game.paths(), instance_id);
  return run_world_task(game, "world_delete", "worldDelete", "Deleting {}", world, [&](const BackupProgress& progress) {
    // `game` and the id are passed on because a game may start while the backup is being made,
    // after the check in `begin_world_change`.
    return delete_world(saves, saves / world, world, backups, instance_id, game, std::move(guard), progress);
  });
}

core::Result<RestoreOutcome> restore_instance_world(const Game& game, std::string_view instance_id,
                                                    std::string_view file, std::optional<std::string> copy_name) {
  VARU_TRY_VOID(check_world_name(file));
  const auto entry = backup_entry(file);
  if (!entry) return core::fail(not_a_backup(file));
  // The world to guard comes from the file name: "World-2025-03-07_18-04-09.zip" locks "World",
  // for a restore as a copy too.
  auto guard = VARU_TRY(begin_world_change(game, instance_id, entry->world));
  const fs::path backups = backups_dir(game.paths(), instance_id);
  const fs::path backup_file = backups / file;
  std::error_code ec;
  // A folder with this name, or a failing query, also counts as not found.
  if (!fs::is_regular_file(backup_file, ec)) return core::fail(core::CoreError::not_found("This backup"));
  const fs::path saves = instance_saves_dir(game.paths(), instance_id);
  return run_world_task(game, "world_restore", "worldRestore", "Restoring {}", entry->world,
                        [&](const BackupProgress& progress) {
                          return restore(saves, entry->world, backups, backup_file, instance_id, game,
                                         std::move(copy_name), std::move(guard), progress);
                        });
}

core::Status delete_instance_world_backup(const Game& game, std::string_view instance_id, std::string_view file) {
  VARU_TRY_VOID(check_world_name(file));
  // Only names in the backup format get through, so no other file in the folder can be deleted
  // this way.
  if (!backup_entry(file)) return core::fail(not_a_backup(file));
  VARU_TRY_VOID(load(game, instance_id));
  return delete_backup(backups_dir(game.paths(), instance_id) / file);
}

}  // namespace varu::game
