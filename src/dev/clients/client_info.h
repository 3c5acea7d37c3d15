// `ClientInfo`, the record of one headless test client as the bench shows
// it: who it is, what it joins, how it runs and its newest figures. Events
// carry it with the keys in the record's order; method answers make it a
// JSON value first, whose keys come out in byte order.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dev/machine/stats.h"

namespace varu::dev {

enum class ClientState { Launching, Menu, Joining, InGame, Disconnected, Stopping, Stopped, Crashed };
// How a test client's process is confined.
enum class Sandbox { Systemd, Nice, None };

// "launching", "menu", "joining", "in_game", "disconnected", "stopping",
// "stopped", "crashed".
std::string_view client_state_name(ClientState state);
// "systemd", "nice", "none".
std::string_view sandbox_name(Sandbox sandbox);

struct ClientInfo {
  std::string id;
  std::string name;  // the player name
  ClientState state = ClientState::Launching;
  std::string target;  // the join target
  std::optional<std::string> server_id;
  std::string minecraft;
  bool lean = false;
  std::uint32_t fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t heap_mb = 0;
  bool loads_packs = false;
  std::optional<std::uint32_t> pid;
  std::string dir;
  Sandbox sandbox = Sandbox::None;
  std::string started_at;
  std::optional<std::uint64_t> launch_ms;
  std::optional<std::string> mcp_url;
  std::optional<ServerStats> stats;
  std::optional<std::string> error;
  std::optional<std::string> owner;
};

// The record's object, keys in the record's order, absent values left out.
nlohmann::ordered_json client_info_json(const ClientInfo& info);

}  // namespace varu::dev
