/*
 * Lists, backs up, restores and deletes an instance's worlds on behalf of the front end. Each
 * handler copies its arguments, fetches the shared game state and hands both to one world
 * operation, whose result becomes the JSON answer. Names are not checked here: refusals such as an
 * invalid world name come back as errors from the operation and are passed on.
 */
#include "app/commands/game/worlds.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "game/instance/world_ops.h"

namespace varu::app {

namespace {

CommandOutput instance_worlds_command(CommandCall& call, const InstanceArgs& args) {
  auto id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  // An instance that has no worlds yet answers an empty array, not an error.
  return answer_result(game::instance_worlds(*game, id), game::worlds_json);
}

CommandOutput world_backups_command(CommandCall& call, const InstanceArgs& args) {
  auto id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  return answer_result(game::instance_world_backups(*game, id), game::world_backups_json);
}

// Shared by backing up and deleting, which both need the instance and the world's folder name.
struct InstanceIdWorldArgs {
  std::string instance_id;
  std::string world;
};
constexpr auto kInstanceIdWorldParams = core::json::param_list<InstanceIdWorldArgs>(
    core::json::required_param<&InstanceIdWorldArgs::instance_id>("instanceId"),
    core::json::required_param<&InstanceIdWorldArgs::world>("world"));

CommandOutput world_backup_command(CommandCall& call, const InstanceIdWorldArgs& args) {
  auto id = args.instance_id;
  auto world = args.world;
  auto game = VARU_TRY(call.state<game::Game>());
  return answer_result(game::back_up_instance_world(*game, id, world), game::world_backup_json);
}

// Success answers with a backup in the same form as `world_backup`: the one made before the world
// was removed.
CommandOutput world_delete_command(CommandCall& call, const InstanceIdWorldArgs& args) {
  auto id = args.instance_id;
  auto world = args.world;
  auto game = VARU_TRY(call.state<game::Game>());
  return answer_result(game::delete_instance_world(*game, id, world), game::world_backup_json);
}

// Without `copy_name` the backup is restored over its world, and what it replaces is backed up
// first. With one, it goes into a new folder beside it, for example `W-3` when `W` and `W-2` are
// taken.
struct WorldRestoreArgs {
  std::string instance_id;
  std::string file;
  std::optional<std::string> copy_name;
};
constexpr auto kWorldRestoreParams =
    core::json::param_list<WorldRestoreArgs>(core::json::required_param<&WorldRestoreArgs::instance_id>("instanceId"),
                                             core::json::required_param<&WorldRestoreArgs::file>("file"),
                                             core::json::optional_param<&WorldRestoreArgs::copy_name>("copyName"));

CommandOutput world_restore_command(CommandCall& call, const WorldRestoreArgs& args) {
  auto id = args.instance_id;
  auto file = args.file;
  auto copy_name = args.copy_name;
  auto game = VARU_TRY(call.state<game::Game>());
  // `args` is const, so the local copy of the name is what gets moved out.
  return answer_result(game::restore_instance_world(*game, id, file, std::move(copy_name)), game::restore_outcome_json);
}

struct WorldBackupDeleteArgs {
  std::string instance_id;
  std::string file;
};
constexpr auto kWorldBackupDeleteParams = core::json::param_list<WorldBackupDeleteArgs>(
    core::json::required_param<&WorldBackupDeleteArgs::instance_id>("instanceId"),
    core::json::required_param<&WorldBackupDeleteArgs::file>("file"));

// There is nothing to show after the deletion, so success answers null; deleting the same file
// again does too.
CommandOutput world_backup_delete_command(CommandCall& call, const WorldBackupDeleteArgs& args) {
  auto id = args.instance_id;
  auto file = args.file;
  auto game = VARU_TRY(call.state<game::Game>());
  return answer_status(game::delete_instance_world_backup(*game, id, file));
}

}  // namespace

// Each parameter list must belong to the argument struct its handler takes. All six run as tasks.
void add_world_commands(CommandTable& table) {
  table.add("instance_worlds", RunMode::Task, kInstanceParams, instance_worlds_command);
  table.add("world_backups", RunMode::Task, kInstanceParams, world_backups_command);
  table.add("world_backup", RunMode::Task, kInstanceIdWorldParams, world_backup_command);
  table.add("world_delete", RunMode::Task, kInstanceIdWorldParams, world_delete_command);
  table.add("world_restore", RunMode::Task, kWorldRestoreParams, world_restore_command);
  table.add("world_backup_delete", RunMode::Task, kWorldBackupDeleteParams, world_backup_delete_command);
}

}  // namespace varu::app
