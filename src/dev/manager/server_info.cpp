#include "dev/manager/server_info.h"

#include <nlohmann/json.hpp>

namespace varu::dev {

std::string_view server_state_name(ServerState state) {
  switch (state) {
    case ServerState::Stopped: return "stopped";
    case ServerState::Starting: return "starting";
    case ServerState::Running: return "running";
    case ServerState::Stopping: return "stopping";
    case ServerState::Crashed: return "crashed";
    case ServerState::Unreachable: return "unreachable";
  }
  return "stopped";
}

nlohmann::ordered_json server_info_json(const ServerInfo& s) {
  using nlohmann::ordered_json;
  ordered_json o = ordered_json::object();
  write_server_identity(o, s);
  if (s.template_) o["template"] = server_template_name(*s.template_);
  o["location"] = s.location;
  if (s.dir) o["dir"] = *s.dir;
  o["address"] = s.address;
  o["ports"] = ports_json(s.ports);
  o["state"] = server_state_name(s.state);
  if (s.pid) o["pid"] = *s.pid;
  if (s.started_at) o["startedAt"] = *s.started_at;
  if (s.startup_ms) o["startupMs"] = *s.startup_ms;
  if (s.last_startup_ms) o["lastStartupMs"] = *s.last_startup_ms;
  if (s.preparing) {
    ordered_json p = {{"step", s.preparing->step}, {"since", s.preparing->since}, {"runId", s.preparing->run_id}};
    if (s.preparing->last_ms) p["lastMs"] = *s.preparing->last_ms;
    o["preparing"] = std::move(p);
  }
  o["attached"] = s.attached;
  o["steward"] = s.steward;
  o["memoryMb"] = s.memory_mb;
  if (s.java_major) o["javaMajor"] = *s.java_major;
  o["projects"] = projects_json(s.projects);
  if (s.network) o["network"] = network_link_json(*s.network);
  if (s.stats) o["stats"] = write_server_stats(*s.stats);
  o["exceptions"] = s.exceptions;
  if (s.workspace) o["workspace"] = *s.workspace;
  if (s.group) o["group"] = *s.group;
  if (s.outside) o["outside"] = true;
  o["snapshots"] = s.snapshots;
  return o;
}

}  // namespace varu::dev
