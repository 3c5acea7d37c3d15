// The launcher's own server list as the front end drives it:
//   server_list                      the list
//   server_add {server, addToInstance?}   adds (or re-adds) a server, and
//       with `addToInstance` also puts it into the instance's game list
//       (or the shared list of settings sync)
//   server_remove {address}          removes every entry of that server
//   server_update {address, patch}   changes one entry
// Each answers the whole list after the command; every change that reaches
// `servers.json` is announced as `servers_changed` with that list. The
// rules are those of `online/launcher_servers.h`.
// The time played per server, read-only:
//   server_time_list {addresses?}    every server, or those the addresses name
//   server_time_get {address}        one server's record, or null
#pragma once

namespace varu::app {

class CommandTable;

void add_server_commands(CommandTable& table);

}  // namespace varu::app
