#include "dev/clients/client_info.h"

#include <nlohmann/json.hpp>

namespace varu::dev {

std::string_view client_state_name(ClientState state) {
  switch (state) {
    case ClientState::Launching: return "launching";
    case ClientState::Menu: return "menu";
    case ClientState::Joining: return "joining";
    case ClientState::InGame: return "in_game";
    case ClientState::Disconnected: return "disconnected";
    case ClientState::Stopping: return "stopping";
    case ClientState::Stopped: return "stopped";
    case ClientState::Crashed: return "crashed";
  }
  return "stopped";
}

std::string_view sandbox_name(Sandbox sandbox) {
  switch (sandbox) {
    case Sandbox::Systemd: return "systemd";
    case Sandbox::Nice: return "nice";
    case Sandbox::None: return "none";
  }
  return "none";
}

nlohmann::ordered_json client_info_json(const ClientInfo& c) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = c.id;
  o["name"] = c.name;
  o["state"] = client_state_name(c.state);
  o["target"] = c.target;
  if (c.server_id) o["serverId"] = *c.server_id;
  o["minecraft"] = c.minecraft;
  o["lean"] = c.lean;
  o["fps"] = c.fps;
  o["width"] = c.width;
  o["height"] = c.height;
  o["heapMb"] = c.heap_mb;
  o["loadsPacks"] = c.loads_packs;
  if (c.pid) o["pid"] = *c.pid;
  o["dir"] = c.dir;
  o["sandbox"] = sandbox_name(c.sandbox);
  o["startedAt"] = c.started_at;
  if (c.launch_ms) o["launchMs"] = *c.launch_ms;
  if (c.mcp_url) o["mcpUrl"] = *c.mcp_url;
  if (c.stats) o["stats"] = write_server_stats(*c.stats);
  if (c.error) o["error"] = *c.error;
  if (c.owner) o["owner"] = *c.owner;
  return o;
}

}  // namespace varu::dev
