#include "app/commands/game/server_commands.h"

#include "app/app_events.h"
#include "app/commands/command_call.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "game/server_time/server_time_store.h"
#include "game/servers/server_edit.h"
#include "game/state/game.h"
#include "online/launcher_servers.h"

namespace varu::app {

namespace {

// Every saved list is announced as `servers_changed`.
game::ServersChanged announce(desktop::App& app) {
  return [&app](const std::vector<game::LauncherServer>& servers) { emit_servers_changed(app, servers); };
}

}  // namespace

void add_server_commands(CommandTable& table) {
  table.add("server_list", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto core = VARU_TRY(call.state<CoreState>());
    auto state = VARU_TRY(call.state<game::ServersState>());
    return answer_result(game::read_servers(*state, core->root()), game::write_launcher_servers);
  });

  table.add("server_add", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto server = VARU_TRY(call.record("server", game::read_new_server));
    auto add_to = VARU_TRY(call.optional_arg<bool>("addToInstance")).value_or(false);
    auto game = VARU_TRY(call.state<game::Game>());
    auto core = VARU_TRY(call.state<CoreState>());
    auto state = VARU_TRY(call.state<game::ServersState>());
    return answer_result(
        online::add_launcher_server(*game, *state, core->root(), std::move(server), add_to, announce(call.app())),
        game::write_launcher_servers);
  });

  table.add("server_remove", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto address = VARU_TRY(call.arg<std::string>("address"));
    auto core = VARU_TRY(call.state<CoreState>());
    auto state = VARU_TRY(call.state<game::ServersState>());
    return answer_result(online::remove_launcher_server(*state, core->root(), address, announce(call.app())),
                         game::write_launcher_servers);
  });

  table.add("server_update", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto address = VARU_TRY(call.arg<std::string>("address"));
    auto patch = VARU_TRY(call.record("patch", game::read_server_patch));
    auto core = VARU_TRY(call.state<CoreState>());
    auto state = VARU_TRY(call.state<game::ServersState>());
    return answer_result(
        online::update_launcher_server(*state, core->root(), address, std::move(patch), announce(call.app())),
        game::write_launcher_servers);
  });

  table.add("server_move", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto address = VARU_TRY(call.arg<std::string>("address"));
    auto index = VARU_TRY(call.arg<std::uint32_t>("index"));
    auto core = VARU_TRY(call.state<CoreState>());
    auto state = VARU_TRY(call.state<game::ServersState>());
    auto moved = game::change_servers(
        *state, core->root(),
        [&](std::vector<game::LauncherServer>& list) { return game::move_server(list, address, index); },
        announce(call.app()));
    return answer_result(moved, game::write_launcher_servers);
  });

  // Time played per server, from the store the game keeps in memory.
  table.add("server_time_list", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto addresses = VARU_TRY(call.optional_arg<std::vector<std::string>>("addresses"));
    auto game = VARU_TRY(call.state<game::Game>());
    return answer_json(game::server_time::entries_json(game->server_time()->entries_for(addresses)));
  });

  table.add("server_time_get", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto address = VARU_TRY(call.arg<std::string>("address"));
    auto game = VARU_TRY(call.state<game::Game>());
    const auto entries = game->server_time()->entries_for(std::vector<std::string>{address});
    if (entries.empty()) return answer_null();
    return answer_json(game::server_time::entries_json(entries).front());
  });
}

}  // namespace varu::app
