// Starting, stopping and restarting one dev server: the start of a
// launcher-made server's Java process (refusing one that runs, runs
// elsewhere, has no jar or whose port is taken), the servers it needs
// started first, the stop that fits how the server runs (its console, else
// RCON, else SIGTERM) with the wait for its ports, and the restart with the
// options of the last start. One server's lifecycle operations hold its
// operation lock, so they never overlap.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/machine/port_probe.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/server_info.h"

namespace varu::dev {

struct StopPlan {
  std::string command;
  std::uint32_t timeout_s = 30;
};
// A workspace server's own stop command and time-out; else "shutdown" for a
// proxy and "stop" for the others, 30 s.
StopPlan stop_plan(const ServerEntry& entry);

struct StopOutcome {
  std::string server_id;
  bool already_stopped = false;
  std::uint64_t stop_ms = 0;
  std::string via;  // "stdin", "rcon", "signal", "kill", or empty
  bool killed = false;  // the process had to be killed
};
nlohmann::ordered_json stop_outcome_json(const StopOutcome& outcome);


// The ports (game, then RCON and Steward when set) of every other
// registered server that runs here or outside the host: the wait after a
// stop doesn't wait for those.
std::vector<std::uint16_t> other_server_ports(DevManager& manager, std::string_view server_id);

// Starts a registered server's process: refuses one that runs, runs
// elsewhere or lacks memory, runs the asked-for or owed workspace action,
// then holds the server's folder (`open_server_folder`: one moved is
// refused before anything there is read or changed) and reads and changes
// what it does there through that handle, prunes old logs, builds the
// command line (a workspace's `start`, or Java with its arguments and the
// jar, named from the folder), checks the ports (and a game server's EULA),
// runs the process in the held folder and waits as the options say (240 s,
// or the workspace's `ready_timeout_s`, when no time-out is given). Its
// warnings (a folder on the way others can change, an RCON password others
// can read) come with the answer and stay with the server's record until
// its next start. A start naming no Java takes the Java of the server's
// last start in this host.
core::Result<ServerInfo> start_dev_server(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                          const StartOptions& options);

// The start itself, then the preparing note of a rebuild or setup cleared
// (the caller holds the operation lock).
core::Result<ServerInfo> start_and_refresh(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                           const StartOptions& options);

// The start with the servers it requires and, for a proxy, its stopped
// backends first.
core::Result<ServerInfo> start_server_with_backends(DevManager& manager, std::string_view id,
                                                    const StartOptions& options);

// The stop itself (the caller holds the operation lock).
core::Result<StopOutcome> stop_process(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                       std::chrono::seconds timeout);
// Kills the server's process at once (via "kill", `killed`), without
// waiting for a stop in progress, which ends with it; taken out of the
// resume set. `dev_stop_failed` when it lives on 10 s after.
core::Result<StopOutcome> force_stop_server(DevManager& manager, std::string_view id);
// A stop's time-out given in seconds, as asked (no clamp) but no further
// than the clock can count.
std::chrono::seconds stop_timeout_of(std::uint64_t secs);
// The stop of a server by id; `forget` takes it out of the resume set.
core::Result<StopOutcome> stop_server(DevManager& manager, std::string_view id,
                                      std::optional<std::chrono::seconds> timeout, bool forget);

// Stops and starts again with the last start's options (the caller holds
// the operation lock).
core::Result<ServerInfo> restart_server_now(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                            bool rebuild, bool wait);
core::Result<ServerInfo> restart_server(DevManager& manager, std::string_view id, bool rebuild);

}  // namespace varu::dev
