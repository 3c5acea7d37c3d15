// The endpoint file of a Steward client mod (`config/steward/client-mcp.json`
// in a game folder: pid, url, token, state) and the user's games that
// announce one: an endpoint counts only on a loopback host, with a token,
// for a live process, and not while its state is "stopped". Nothing here
// fails: what can't be read is none, false or skipped. Blocking (files).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varu::dev {

// One Steward endpoint as an endpoint file gives it.
struct EndpointInfo {
  std::string url;
  std::string token;
  std::optional<std::string> version;
  std::optional<std::string> stamp;  // marks one writing of the file
  std::optional<std::string> state;
  std::optional<std::uint32_t> pid;
  std::string found;  // "client-mcp.json", "mcp.json" or "config"
  bool operator==(const EndpointInfo&) const = default;
};

// A running or installed game that may offer an endpoint; none: its
// Steward MCP is closed.
struct GameCandidate {
  std::string id;
  std::string name;
  std::optional<EndpointInfo> endpoint;
};

// Whole milliseconds since 1970 in decimal; empty before 1970.
std::string millis_text(std::chrono::system_clock::time_point t);

// True for "localhost", an IPv4 address in 127/8 and ::1 (brackets taken
// off); a name or any other address is false.
bool loopback_host(std::string_view host);

std::optional<EndpointInfo> read_client_file(const std::filesystem::path& path);
// `read_client_file` of the game folder's `config/steward/client-mcp.json`.
std::optional<EndpointInfo> client_file_endpoint(const std::filesystem::path& game_dir);
// A file in the game folder's `mods` whose lower-case name begins
// "steward-" and ends ".jar".
bool has_steward_mod(const std::filesystem::path& game_dir);
// The instances whose `minecraft` folder announces a usable endpoint, named
// by their `instance.json`, sorted by id.
std::vector<GameCandidate> scan_instance_games(const std::filesystem::path& instances_dir);

}  // namespace varu::dev
