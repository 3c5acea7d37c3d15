// The online command group: `server_ping` (one server's status, drawn as
// the page shows it), `server_compat` (which instances can join a server,
// from one ping per protocol the instances speak) and `instance_servers`
// (an instance's multiplayer list: its own `servers.dat`, or the shared one
// of settings sync).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "online/ping/status.h"

namespace varu::app {

class CommandTable;

// True when `result` shows the server speaks `protocol`: online, with a
// version whose protocol is exactly the one announced.
bool accepts_protocol(const online::PingResult& result, std::int32_t protocol);

// The game version a new optimized instance for the server would use:
// `newest` when the ping announcing `newest_protocol` was accepted, else the
// newest known version of the protocol the server answered with.
std::optional<std::string> compat_candidate(const std::map<std::int32_t, online::PingResult>& results,
                                            std::string_view newest, std::int32_t newest_protocol);

// Adds the rows of the online/ folder: these, presence
// (presence_commands.h), feedback (feedback_commands.h), the server
// directory (discover_commands.h) and the online account
// (varu_account_commands.h).
void register_online_commands(CommandTable& table);

}  // namespace varu::app
