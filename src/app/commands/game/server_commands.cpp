/*
 * Connects the front end's server commands to the stored server list and to the play time records.
 * The table reads a call's arguments into a struct, the handler fetches the shared states it
 * needs, and the work is done by the game and online code. Commands that change the list pass
 * along a callback that announces the saved list, then answer with the list or the error. The play
 * time commands only read from the store held by the game.
 */
#include "app/commands/game/server_commands.h"

#include "app/app_events.h"
#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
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
  // The callback holds the app by reference, so it must not outlive it.
  return [&app](const std::vector<game::LauncherServer>& servers) { emit_servers_changed(app, servers); };
}

// Passes no announce callback, since reading changes nothing; an absent file reads as an empty
// list.
CommandOutput server_list_command(CommandCall& call) {
  auto core = VARU_TRY(call.state<CoreState>());
  auto state = VARU_TRY(call.state<game::ServersState>());
  return answer_result(game::read_servers(*state, core->root()), game::write_launcher_servers);
}

// Shared by server_remove and server_time_get, so a change to it alters both commands.
struct AddressArgs {
  std::string address;
};
constexpr auto kAddressParams =
    core::json::param_list<AddressArgs>(core::json::required_param<&AddressArgs::address>("address"));

CommandOutput server_remove_command(CommandCall& call, const AddressArgs& args) {
  auto address = args.address;
  auto core = VARU_TRY(call.state<CoreState>());
  auto state = VARU_TRY(call.state<game::ServersState>());
  return answer_result(online::remove_launcher_server(*state, core->root(), address, announce(call.app())),
                       game::write_launcher_servers);
}

struct ServerMoveArgs {
  std::string address;
  // Unsigned, so an index of -1 is refused while the arguments are read. One past the end is
  // allowed and means the last place.
  std::uint32_t index;
};
constexpr auto kServerMoveParams =
    core::json::param_list<ServerMoveArgs>(core::json::required_param<&ServerMoveArgs::address>("address"),
                                           core::json::required_param<&ServerMoveArgs::index>("index"));

CommandOutput server_move_command(CommandCall& call, const ServerMoveArgs& args) {
  auto address = args.address;
  auto index = args.index;
  auto core = VARU_TRY(call.state<CoreState>());
  auto state = VARU_TRY(call.state<game::ServersState>());
  // The lambda edits the list that change_servers hands it. If move_server finds no such address,
  // its error becomes the answer and nothing is saved or announced. Moving "b" of a, b, c to index
  // 99 gives a, c, b.
  auto moved = game::change_servers(
      *state, core->root(),
      [&](std::vector<game::LauncherServer>& list) { return game::move_server(list, address, index); },
      announce(call.app()));
  return answer_result(moved, game::write_launcher_servers);
}

struct ServerTimeListArgs {
  // Absent or null asks for every server, while an empty list asks for none and gives "[]".
  std::optional<std::vector<std::string>> addresses;
};
constexpr auto kServerTimeListParams =
    core::json::param_list<ServerTimeListArgs>(core::json::optional_param<&ServerTimeListArgs::addresses>("addresses"));

CommandOutput server_time_list_command(CommandCall& call, const ServerTimeListArgs& args) {
  auto addresses = args.addresses;
  auto game = VARU_TRY(call.state<game::Game>());
  return answer_json(game::server_time::entries_json(game->server_time()->entries_for(addresses)));
}

CommandOutput server_time_get_command(CommandCall& call, const AddressArgs& args) {
  auto address = args.address;
  auto game = VARU_TRY(call.state<game::Game>());
  const auto entries = game->server_time()->entries_for(std::vector<std::string>{address});
  // Must come before front(), which needs at least one element. An unknown server is thus a
  // successful null, not an error.
  if (entries.empty()) return answer_null();
  return answer_json(game::server_time::entries_json(entries).front());
}

struct ServerAddArgs {
  // The server is read and checked for its shape along with the arguments, so one without an
  // address never reaches the handler.
  ReadValue<game::read_new_server> server;
  std::optional<bool> add_to_instance;
};
constexpr auto kServerAddParams =
    core::json::param_list<ServerAddArgs>(read_param<&ServerAddArgs::server, game::read_new_server>("server"),
                                          core::json::optional_param<&ServerAddArgs::add_to_instance>("addToInstance"));

CommandOutput server_add_command(CommandCall& call, const ServerAddArgs& args) {
  // The arguments are const, so a copy is taken that can be moved into the call below.
  auto server = args.server;
  auto add_to = args.add_to_instance.value_or(false);
  auto game = VARU_TRY(call.state<game::Game>());
  auto core = VARU_TRY(call.state<CoreState>());
  auto state = VARU_TRY(call.state<game::ServersState>());
  // An error here doesn't mean that nothing changed: the launcher's list is saved before the
  // instance's own, so a damaged servers.dat fails the command with the new server already listed.
  // A running game or a bad address is refused before that save.
  return answer_result(
      online::add_launcher_server(*game, *state, core->root(), std::move(server), add_to, announce(call.app())),
      game::write_launcher_servers);
}

struct ServerUpdateArgs {
  std::string address;
  // A null in the patch differs from a missing field: a null instanceId clears the link to the
  // instance.
  ReadValue<game::read_server_patch> patch;
};
constexpr auto kServerUpdateParams =
    core::json::param_list<ServerUpdateArgs>(core::json::required_param<&ServerUpdateArgs::address>("address"),
                                             read_param<&ServerUpdateArgs::patch, game::read_server_patch>("patch"));

CommandOutput server_update_command(CommandCall& call, const ServerUpdateArgs& args) {
  auto address = args.address;
  auto patch = args.patch;
  auto core = VARU_TRY(call.state<CoreState>());
  auto state = VARU_TRY(call.state<game::ServersState>());
  // The new address is checked before the entry is looked up, so a bad or taken one is reported
  // even when the entry to change doesn't exist.
  return answer_result(
      online::update_launcher_server(*state, core->root(), address, std::move(patch), announce(call.app())),
      game::write_launcher_servers);
}

}  // namespace

void add_server_commands(CommandTable& table) {
  table.add("server_list", RunMode::Task, server_list_command);
  table.add("server_add", RunMode::Task, kServerAddParams, server_add_command);
  table.add("server_remove", RunMode::Task, kAddressParams, server_remove_command);
  table.add("server_update", RunMode::Task, kServerUpdateParams, server_update_command);
  table.add("server_move", RunMode::Task, kServerMoveParams, server_move_command);

  // Time played per server, from the store the game keeps in memory.
  table.add("server_time_list", RunMode::Task, kServerTimeListParams, server_time_list_command);
  table.add("server_time_get", RunMode::Task, kAddressParams, server_time_get_command);
}

}  // namespace varu::app
