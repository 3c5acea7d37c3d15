// How the statistics sampler asks a running game for its figures: console
// commands over RCON by server kind ("spigot:tps", "paper:mspt",
// "minecraft:tick query", "minecraft:list"), falling back per server from a
// namespaced command the game doesn't know to its plain form, else the
// Steward tool `server_status`; and the reachability probe of a server that
// runs elsewhere.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "core/error.h"
#include "dev/records/server_config.h"

namespace varu::dev {

// The reply says the command is unknown or incomplete.
bool reply_is_unknown_command(std::string_view reply);

// The namespaced commands a server didn't know, learnt once per server.
using UnknownCommands = base::Guarded<std::set<std::string>>;

using CommandSender = std::function<core::Result<std::string>(std::string_view command)>;

// Sends `command`, or its plain form once the server is known not to have
// the namespaced one; an "unknown command" reply teaches that and sends the
// plain form at once.
core::Result<std::string> sample_command(UnknownCommands& unknown, const CommandSender& send, std::string_view command);

struct GameFigures {
  std::optional<double> tps;
  std::optional<double> mspt;
  std::optional<std::uint32_t> players;
  std::optional<std::uint32_t> max_players;
  // TPS, MSPT or players (the player limit alone doesn't count).
  bool any() const { return tps || mspt || players; }
};

// One figures poll: nothing for a proxy; the kind's commands over RCON when
// `rcon` is given; the Steward status text (`steward_status`, none when
// there is no endpoint or the call failed) when RCON gave nothing.
GameFigures poll_server_figures(ServerKind kind, const CommandSender* rcon, UnknownCommands& unknown,
                                const std::function<std::optional<std::string>()>& steward_status);

// None for a local server; for an external one, whether a TCP connection to
// its address (host and port) succeeded within 1 s.
std::optional<bool> probe_server_port(const ServerConfig& config);

}  // namespace varu::dev
