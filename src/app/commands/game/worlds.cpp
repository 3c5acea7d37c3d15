#include "app/commands/game/worlds.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/commands/command_call.h"
#include "app/commands/dispatcher.h"
#include "core/async/run_blocking.h"
#include "game/instance/game_folders.h"
#include "game/instance/instance_ops.h"
#include "game/instance/world_backups.h"
#include "game/instance/world_list.h"

namespace varu::app {

namespace fs = std::filesystem;

core::Status check_world_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos)
    return core::fail(core::CoreError::invalid_input(fmt::format("Invalid name \"{}\".", name)));
  return {};
}

namespace {

// The guard for a change of `world` in the instance `id`: the instance
// loads, none of its games or tasks runs, and no other change of that world
// is under way.
core::Result<game::WorldGuard> guard_world_change(const game::Game& game, const std::string& id,
                                                  std::string_view world) {
  VARU_TRY_VOID(game::load(game, id));
  if (game.is_busy(id)) return core::fail(game::world_game_running());
  return game::world_guard(id, world);
}

core::CoreError not_a_backup(std::string_view file) {
  return core::CoreError::invalid_input(fmt::format("\"{}\" isn't a world backup.", file));
}

// Runs a world task: registered with its kind and title, the task ended with
// the body's result. The command is on the blocking pool already, so
// run_blocking runs the body in place; it is kept for turning a throw into
// the task's failure and the command's answer.
template <class T, class Body>
core::Result<T> run_world_task(const game::Game& game, std::string kind, std::string code, std::string english,
                               std::string_view world, Body body) {
  core::Phrase title{std::move(code), {{"world", std::string(world)}}, fmt::vformat(english, fmt::make_format_args(world))};
  core::StartedTask started = game.options().tasks
                                  ? core::create_task(*game.options().tasks, core::TaskSpec{std::move(kind), std::move(title),
                                                                                            std::nullopt, std::nullopt})
                                  : core::create_detached_task(kind);
  const core::TaskHandle handle = started.handle;
  core::Result<T> result = core::async::run_blocking([&]() -> core::Result<T> { return body(game::task_progress(handle)); });
  if (result)
    core::finish_task(*started.task, core::TaskState::Done, std::nullopt);
  else
    core::fail_task(*started.task, result.error());
  return result;
}

}  // namespace

void add_world_commands(CommandTable& table) {
  table.add("instance_worlds", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto game = VARU_TRY(call.state<game::Game>("game"));
    if (auto loaded = game::load(*game, id); !loaded) return command_failed(loaded.error());
    const fs::path game_dir = game::instance_game_dir(game->paths(), id);
    return answer_json(game::worlds_json(game::list_worlds(game_dir)));
  });

  table.add("world_backups", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto game = VARU_TRY(call.state<game::Game>("game"));
    if (auto loaded = game::load(*game, id); !loaded) return command_failed(loaded.error());
    const fs::path backups = game::backups_dir(game->paths(), id);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& b : game::list_backups(backups)) out.push_back(game::world_backup_json(b));
    return answer_json(out);
  });

  table.add("world_backup", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto world = VARU_TRY(call.arg<std::string>("world"));
    auto game = VARU_TRY(call.state<game::Game>("game"));
    if (auto ok = check_world_name(world); !ok) return command_failed(ok.error());
    auto guard = guard_world_change(*game, id, world);
    if (!guard) return command_failed(guard.error());
    const fs::path world_dir = game::instance_saves_dir(game->paths(), id) / world;
    const fs::path backups = game::backups_dir(game->paths(), id);
    auto made = run_world_task<game::WorldBackup>(
        *game, "world_backup", "worldBackup", "Backing up {}", world, [&](const game::BackupProgress& progress) {
          return game::backup(world_dir, world, backups, std::move(*guard), progress);
        });
    return answer_result(made, game::world_backup_json);
  });

  table.add("world_delete", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto world = VARU_TRY(call.arg<std::string>("world"));
    auto game = VARU_TRY(call.state<game::Game>("game"));
    if (auto ok = check_world_name(world); !ok) return command_failed(ok.error());
    auto guard = guard_world_change(*game, id, world);
    if (!guard) return command_failed(guard.error());
    const fs::path saves = game::instance_saves_dir(game->paths(), id);
    const fs::path backups = game::backups_dir(game->paths(), id);
    auto made = run_world_task<game::WorldBackup>(
        *game, "world_delete", "worldDelete", "Deleting {}", world, [&](const game::BackupProgress& progress) {
          return game::delete_world(saves, saves / world, world, backups, id, *game, std::move(*guard), progress);
        });
    return answer_result(made, game::world_backup_json);
  });

  table.add("world_restore", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto file = VARU_TRY(call.arg<std::string>("file"));
    auto copy_name = VARU_TRY(call.optional_arg<std::string>("copyName"));
    auto game = VARU_TRY(call.state<game::Game>("game"));
    if (auto ok = check_world_name(file); !ok) return command_failed(ok.error());
    const auto entry = game::backup_entry(file);
    if (!entry) return command_failed(not_a_backup(file));
    auto guard = guard_world_change(*game, id, entry->world);
    if (!guard) return command_failed(guard.error());
    const fs::path backups = game::backups_dir(game->paths(), id);
    const fs::path backup_file = backups / file;
    std::error_code ec;
    if (!fs::is_regular_file(backup_file, ec)) return command_failed(core::CoreError::not_found("This backup"));
    const fs::path saves = game::instance_saves_dir(game->paths(), id);
    auto restored = run_world_task<game::RestoreOutcome>(
        *game, "world_restore", "worldRestore", "Restoring {}", entry->world, [&](const game::BackupProgress& progress) {
          return game::restore(saves, entry->world, backups, backup_file, id, *game, copy_name, std::move(*guard),
                               progress);
        });
    return answer_result(restored, game::restore_outcome_json);
  });

  table.add("world_backup_delete", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto file = VARU_TRY(call.arg<std::string>("file"));
    auto game = VARU_TRY(call.state<game::Game>("game"));
    if (auto ok = check_world_name(file); !ok) return command_failed(ok.error());
    if (!game::backup_entry(file)) return command_failed(not_a_backup(file));
    if (auto loaded = game::load(*game, id); !loaded) return command_failed(loaded.error());
    const fs::path path = game::backups_dir(game->paths(), id) / file;
    return answer_status(game::delete_backup(path));
  });
}

}  // namespace varu::app
