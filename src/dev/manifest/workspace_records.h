// The records of a workspace that the dev server manager reads: the
// workspace check's record of one server
// (`WorkspaceLink`, also the link a registry entry keeps to its workspace),
// what a server's folder says about it (`ServerFacts`), and one scanned
// workspace (`WorkspaceScan`). The loader that scans the registered
// workspaces is an interface the manager is given (`WorkspaceLoader`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "dev/manifest/manifest_types.h"
#include "dev/records/server_config.h"
#include "dev/records/settings.h"

namespace varu::dev {

// The workspace check's record of one server, and with the workspace's id
// the link a registry entry keeps to its workspace.
struct WorkspaceLink {
  std::string workspace_id;
  std::string server_id;     // the id within the workspace
  std::string process_name;  // the command name its process runs under
  std::optional<std::string> group;
  bool snapshots = false;
  std::int32_t order = 0;              // lower starts earlier among independent servers
  std::vector<std::string> required;  // servers to start first (ids within the workspace)
  std::optional<std::string> stop;     // the stop command
  std::optional<std::uint32_t> stop_timeout_s;
  std::string name;
  std::filesystem::path folder;  // the server's game files
  ServerKind kind = ServerKind::Paper;
  std::optional<std::uint32_t> memory_mb;
  std::vector<std::string> log_hide;  // the `logs.hide` rules for this server
  // The workspace's `logs.keep_files` and `logs.keep_days` (20 and 7 when absent).
  std::optional<std::uint32_t> log_keep_files;
  std::optional<std::uint32_t> log_keep_days;
  std::optional<std::string> ready;   // a custom ready pattern
  std::vector<std::string> start;     // the start command ("{java}" is replaced at start)
  std::map<std::string, std::string> env;
  std::optional<std::uint32_t> java;  // the Java major version
  std::uint64_t ready_timeout_s = 300;
  bool operator==(const WorkspaceLink&) const = default;
};

struct RconFacts {
  std::uint16_t port = 0;
  std::optional<std::string> password;
  bool operator==(const RconFacts&) const = default;
};
struct StewardFacts {
  std::uint16_t port = 0;
  std::optional<std::string> token;
  bool operator==(const StewardFacts&) const = default;
};

// What a server's own files say about it.
struct ServerFacts {
  std::optional<std::uint16_t> game_port;
  std::optional<RconFacts> rcon;
  std::optional<StewardFacts> steward;
  std::vector<std::string> versions;  // ascending
  // The game version, as a proposal for the folder reads it.
  std::optional<std::string> version;
  bool operator==(const ServerFacts&) const = default;
};

// One server of a scanned workspace.
struct WorkspaceServer {
  WorkspaceLink server;
  ServerFacts facts;
  // The `projects` of the launcher's `server.json` for it; none without one.
  std::optional<std::vector<Project>> projects;
};

// One registered workspace as the loader found it.
struct WorkspaceScan {
  std::filesystem::path root;  // as registered
  std::variant<std::string, LoadedWorkspace> outcome;  // the error text, or the workspace
  core::Params error_params;                           // the error's, when it failed
  std::vector<WorkspaceServer> servers;
  std::map<std::string, std::vector<std::string>> param_values;
};

// One registered workspace in the manager's list: a loaded one with its
// servers' registry ids, their groups (ascending) and the workspace shared
// read-only; a failed one with its error text and nothing else.
struct WorkspaceEntry {
  std::filesystem::path root;
  std::vector<std::string> servers;
  std::vector<std::string> groups;
  std::variant<std::string, std::shared_ptr<const LoadedWorkspace>> manifest;
  core::Params error_params;  // a failed one's error's (the place of a manifest's problem)
  std::map<std::string, std::vector<std::string>> param_values;
};

// Scans the registered workspaces of the settings: one scan per folder of
// `workspaces`, in that order. Blocking; never fails as a whole.
class WorkspaceLoader {
 public:
  virtual ~WorkspaceLoader() = default;
  virtual std::vector<WorkspaceScan> scan_workspaces(const DevSettings& settings,
                                                     const std::filesystem::path& dev_home) = 0;
};

}  // namespace varu::dev
