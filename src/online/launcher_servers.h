// The launcher's own server list as the front end changes it: the address
// check every change starts with, and adding a server, with the instance's
// game list when asked, changing and removing one. Each change runs the
// list's read-modify-write (`game/servers/server_edit.h`) and answers the
// whole list after it; `changed` hears of every saved list. Blocking.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "game/servers/server_edit.h"
#include "game/state/game.h"

namespace varu::online {

// The address trimmed of white space when it parses as a server address
// (case and port as typed), else `server_address_invalid`.
core::Result<std::string> check_server_address(std::string_view address);

// Adds (or re-adds) `server`. With `add_to_instance` and an instance named,
// the instance is checked first (`server_add_game_running` while its game or
// a task of it runs; it must exist), and after the list is saved the server
// goes into the instance's list: the shared one when settings sync carries
// the instance's servers, else its own `servers.dat` unless that lists the
// server already (a new entry after the last visible one).
core::Result<std::vector<game::LauncherServer>> add_launcher_server(game::Game& game, game::ServersState& state,
                                                                    const std::filesystem::path& data_dir,
                                                                    game::NewServer server, bool add_to_instance,
                                                                    const game::ServersChanged& changed);

// Puts a server into the instance's list: the shared one when settings
// sync carries the instance's servers, else its own `servers.dat` unless
// that lists the server already (a new entry after the last visible one).
core::Status add_instance_server(game::Game& game, const std::string& id, std::string_view name,
                                 std::string_view address);

// Changes the first entry of `address`: `server_address_invalid` for a bad
// new address, then the rules of `game::update_server`.
core::Result<std::vector<game::LauncherServer>> update_launcher_server(game::ServersState& state,
                                                                       const std::filesystem::path& data_dir,
                                                                       std::string_view address,
                                                                       game::ServerPatch patch,
                                                                       const game::ServersChanged& changed);

// Removes every entry of that server.
core::Result<std::vector<game::LauncherServer>> remove_launcher_server(game::ServersState& state,
                                                                       const std::filesystem::path& data_dir,
                                                                       std::string_view address,
                                                                       const game::ServersChanged& changed);

}  // namespace varu::online
