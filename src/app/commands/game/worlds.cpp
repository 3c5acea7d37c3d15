#include "app/commands/game/worlds.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_call.h"
#include "app/commands/dispatcher.h"
#include "game/instance/world_ops.h"

namespace varu::app {

void add_world_commands(CommandTable& table) {
  table.add("instance_worlds", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto game = VARU_TRY(call.state<game::Game>());
    return answer_result(game::instance_worlds(*game, id), game::worlds_json);
  });

  table.add("world_backups", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto game = VARU_TRY(call.state<game::Game>());
    return answer_result(game::instance_world_backups(*game, id), game::world_backups_json);
  });

  table.add("world_backup", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto world = VARU_TRY(call.arg<std::string>("world"));
    auto game = VARU_TRY(call.state<game::Game>());
    return answer_result(game::back_up_instance_world(*game, id, world), game::world_backup_json);
  });

  table.add("world_delete", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto world = VARU_TRY(call.arg<std::string>("world"));
    auto game = VARU_TRY(call.state<game::Game>());
    return answer_result(game::delete_instance_world(*game, id, world), game::world_backup_json);
  });

  table.add("world_restore", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto file = VARU_TRY(call.arg<std::string>("file"));
    auto copy_name = VARU_TRY(call.optional_arg<std::string>("copyName"));
    auto game = VARU_TRY(call.state<game::Game>());
    return answer_result(game::restore_instance_world(*game, id, file, std::move(copy_name)),
                         game::restore_outcome_json);
  });

  table.add("world_backup_delete", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto file = VARU_TRY(call.arg<std::string>("file"));
    auto game = VARU_TRY(call.state<game::Game>());
    return answer_status(game::delete_instance_world_backup(*game, id, file));
  });
}

}  // namespace varu::app
