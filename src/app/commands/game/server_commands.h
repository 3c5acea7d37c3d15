// The launcher's own server list as the front end drives it:
//   server_list                      the list
//   server_add {server, addToInstance?}   adds (or re-adds) a server, and
//       with `addToInstance` also puts it into the instance's game list
//       (or the shared list of settings sync)
//   server_remove {address}          removes every entry of that server
//   server_update {address, patch}   changes one entry
// Each answers the whole list after the command; every change that reaches
// `servers.json` is announced as `servers_changed` with that list.
// The time played per server, read-only:
//   server_time_list {addresses?}    every server, or those the addresses name
//   server_time_get {address}        one server's record, or null
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "game/servers/server_list.h"

namespace varu::app {

class CommandTable;

// The `server` argument of `server_add`.
struct NewServer {
  std::string name;
  std::string address;
  std::optional<std::string> instance_id;
};

// The `patch` argument of `server_update`: a missing or null name or
// address keeps it; `instance_id` missing keeps, null clears, a text sets.
struct ServerPatch {
  std::optional<std::string> name;
  std::optional<std::string> address;
  std::optional<std::optional<std::string>> instance_id;
};

// The address trimmed of white space when it parses as a server address
// (case and port as typed), else `server_address_invalid`.
core::Result<std::string> check_server_address(std::string_view address);

// Adds the server at the end of the list, taking the place of the first
// entry with the same address key (whose `addedAt` and `lastJoinedAt` it
// keeps); answers a copy of the stored entry.
core::Result<game::LauncherServer> upsert_server(std::vector<game::LauncherServer>& servers, const NewServer& server);

// Changes the first entry of `address` in place: `server_address_invalid`,
// `server_exists` (another entry has the new address) and `not_found`, in
// that order of checks.
core::Status update_server(std::vector<game::LauncherServer>& servers, std::string_view address,
                           const ServerPatch& patch);

void add_server_commands(CommandTable& table);

}  // namespace varu::app
