// The user's changes of the launcher's server list (`server_list.h`): the
// arguments they come with, the rules of each change, and the
// read-modify-write they run in. Addresses reach these rules checked and
// trimmed (`online::check_server_address`); entries are matched by
// `core::server_address_key`.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"
#include "game/servers/server_list.h"

namespace varu::game {

// The `server` argument of `server_add`.
struct NewServer {
  std::string name;
  std::string address;
  std::optional<std::string> instance_id;
};
core::json::Read<NewServer> read_new_server(const core::json::Value& v);

// The `patch` argument of `server_update`: a missing or null name or
// address keeps it; `instance_id` missing keeps, null clears, a text sets.
struct ServerPatch {
  std::optional<std::string> name;
  std::optional<std::string> address;
  std::optional<std::optional<std::string>> instance_id;
};
core::json::Read<ServerPatch> read_server_patch(const core::json::Value& v);

// Adds the server (its address checked) at the end of the list, taking the
// place of the first entry with the same address key (whose `addedAt` and
// `lastJoinedAt` it keeps); the name is trimmed, the address itself when
// blank, at most 64 characters. Answers a copy of the stored entry.
LauncherServer upsert_server(std::vector<LauncherServer>& servers, const NewServer& server);

// Changes the first entry of `address` in place (the patch's address, when
// given, checked): `server_exists` when another entry has the new address,
// else `not_found` when no entry has `address`.
core::Status update_server(std::vector<LauncherServer>& servers, std::string_view address, const ServerPatch& patch);

// Removes every entry of that server.
void remove_server(std::vector<LauncherServer>& servers, std::string_view address);

// Moves the first entry of `address` to place `index` (past the end: last),
// the others keeping their order; `not_found` when no entry has `address`.
core::Status move_server(std::vector<LauncherServer>& servers, std::string_view address, std::size_t index);

using ServersChanged = std::function<void(const std::vector<LauncherServer>&)>;

// The read-modify-write of every change: under the list's lock, load,
// `change`, save, and only after a successful save `changed` with the saved
// list, which is the answer. Blocking.
core::Result<std::vector<LauncherServer>> change_servers(
    ServersState& state, const std::filesystem::path& data_dir,
    const std::function<core::Status(std::vector<LauncherServer>&)>& change, const ServersChanged& changed);

// The list as it is, read under its lock. Blocking.
core::Result<std::vector<LauncherServer>> read_servers(ServersState& state, const std::filesystem::path& data_dir);

}  // namespace varu::game
