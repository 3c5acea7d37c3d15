// `ClientInfo`, the record of one headless test client as the bench shows
// it: who it is, what it joins, how it runs and its newest figures. Events
// carry it with the keys in the record's order; method answers make it a
// JSON value first, whose keys come out in byte order.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dev/machine/stats.h"

namespace varu::core::json {
class Fields;
class WriteFields;
}

namespace varu::dev {

enum class ClientState { Launching, Menu, Joining, InGame, Disconnected, Stopping, Stopped, Crashed };
// How a test client's process is confined.
enum class Sandbox { Systemd, Nice, None };

// The wire names, in the enumerations' order.
inline constexpr std::array<std::string_view, 8> kClientStateNames = {
    "launching", "menu", "joining", "in_game", "disconnected", "stopping", "stopped", "crashed"};
inline constexpr std::array<std::string_view, 3> kSandboxNames = {"systemd", "nice", "none"};

// "launching", "menu", "joining", "in_game", "disconnected", "stopping",
// "stopped", "crashed".
std::string_view client_state_name(ClientState state);
// "systemd", "nice", "none".
std::string_view sandbox_name(Sandbox sandbox);

// What a test client was started with: what it joins and how its game runs.
// Its status record and its `client.json` both hold it, keys in this order.
struct ClientSetup {
  std::string target;  // "host:port" the client joins
  std::optional<std::string> server_id;
  std::string minecraft;
  bool lean = false;
  std::uint32_t fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t heap_mb = 0;
  bool loads_packs = false;  // reads false when absent
  bool operator==(const ClientSetup&) const = default;
};

// The setup's rows: every key required but `serverId` and `loadsPacks`;
// over a const setup, its rows as written.
core::json::Fields client_setup_fields(ClientSetup& setup);
core::json::WriteFields client_setup_fields(const ClientSetup& setup);

struct ClientInfo {
  std::string id;
  std::string name;  // the player name
  ClientState state = ClientState::Launching;
  ClientSetup setup;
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
