// `ServerInfo`, the status record of a dev server as the bench shows it:
// its record's facts, its state and live process, its newest statistics
// sample and the problems of its current run. Events carry it with the keys
// in the record's order; method answers make it a JSON value first, whose
// keys come out in byte order.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dev/manager/server_entry.h"
#include "dev/records/server_config.h"
#include "dev/machine/stats.h"

namespace varu::dev {

enum class ServerState { Stopped, Starting, Running, Stopping, Crashed, Unreachable };

// "stopped", "starting", "running", "stopping", "crashed", "unreachable".
std::string_view server_state_name(ServerState state);

struct ServerInfo : ServerIdentity {
  std::optional<ServerTemplate> template_;
  std::string location;  // "managed", "folder" or "external"
  std::optional<std::string> dir;
  std::string address;
  Ports ports;
  ServerState state = ServerState::Stopped;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> started_at;
  std::optional<std::uint64_t> startup_ms;
  std::optional<std::uint64_t> last_startup_ms;
  std::optional<PreparingNote> preparing;
  bool attached = false;
  bool steward = false;
  std::uint32_t memory_mb = 0;
  std::optional<std::uint32_t> java_major;
  std::vector<Project> projects;
  // How the running watch of a project that builds follows it, by project
  // id; written into that project's object as `watchState`.
  std::map<std::string, ProjectWatchNote> watch_notes;
  std::optional<NetworkLink> network;
  std::optional<ServerStats> stats;
  std::uint32_t exceptions = 0;
  std::optional<std::string> workspace;
  std::optional<std::string> group;
  bool outside = false;  // written only when true
  bool snapshots = false;
  // What the server's last start had to say beside its answer (a folder
  // others can change, a secret others can read), until its next start;
  // written only when there is some.
  std::vector<std::string> warnings;
};

// The record's object, keys in the record's order.
nlohmann::ordered_json server_info_json(const ServerInfo& info);

}  // namespace varu::dev
