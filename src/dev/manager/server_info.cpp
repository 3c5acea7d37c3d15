/*
 * Turns a server's status record into an ordered JSON object. `server_info_json` writes the
 * identity first and appends the other fields, calling the helpers here for the nested values. One
 * of them joins two parts of the record, the project list and the notes of the running watches.
 * Nothing is kept between calls.
 */
#include "dev/manager/server_info.h"

#include <nlohmann/json.hpp>

#include "core/json/record_fields.h"

namespace varu::dev {

namespace {

namespace rows = core::json::rows;

nlohmann::ordered_json preparing_json(const PreparingNote& p) {
  return core::json::WriteFields{rows::field("step", p.step), rows::field("since", p.since),
                                 rows::field("runId", p.run_id), rows::field("lastMs", p.last_ms)}
      .write();
}

// The projects, each with the note of its running watch.
nlohmann::ordered_json projects_with_watches(const ServerInfo& s) {
  nlohmann::ordered_json list = projects_json(s.projects);
  for (auto& p : list) {
    // The join goes by project id and starts from the list: a project without a note keeps its
    // object as it is, and a note whose project isn't listed is dropped.
    auto it = s.watch_notes.find(p.value("id", std::string()));
    if (it == s.watch_notes.end()) continue;
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    state["mode"] = it->second.looking ? "look" : "events";
    state["settling"] = it->second.settling;
    // How late a change may be found while the watch looks over folders.
    if (it->second.looking) state["lateMs"] = it->second.late.count();
    p["watchState"] = std::move(state);
  }
  return list;
}

}  // namespace

std::string_view server_state_name(ServerState state) {
  // Without a default case a compiler can warn when a new state has no name here. The return after
  // the switch serves only values outside the enumerators.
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
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  // An ordered object keeps its keys as they were inserted, so the identity has to be written
  // before the rest to come first.
  write_server_identity(o, s);
  // The `projects` row is given the whole record rather than the list alone, because its writer
  // also needs `watch_notes`.
  core::json::WriteFields{
      rows::written_by("template", s.template_, server_template_name),
      rows::field("location", s.location),
      rows::field("dir", s.dir),
      rows::field("address", s.address),
      rows::written_by("ports", s.ports, ports_json),
      rows::written_by("state", s.state, server_state_name),
      rows::field("pid", s.pid),
      rows::field("startedAt", s.started_at),
      rows::field("startupMs", s.startup_ms),
      rows::field("lastStartupMs", s.last_startup_ms),
      rows::written_by("preparing", s.preparing, preparing_json),
      rows::field("attached", s.attached),
      rows::field("steward", s.steward),
      rows::field("memoryMb", s.memory_mb),
      rows::field("javaMajor", s.java_major),
      rows::written_by("projects", s, projects_with_watches),
      rows::written_by("network", s.network, network_link_json),
      rows::written_by("stats", s.stats, write_server_stats),
      rows::field("exceptions", s.exceptions),
      rows::field("workspace", s.workspace),
      rows::field("group", s.group),
      rows::field("outside", s.outside, rows::Omit::Default),
      rows::field("snapshots", s.snapshots),
      rows::field("warnings", s.warnings, rows::Omit::Default),
  }
      .write_into(o);
  return o;
}

}  // namespace varu::dev
