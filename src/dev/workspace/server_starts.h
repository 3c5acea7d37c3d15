// Starting several dev servers for the bench: a list in start order, the
// servers due again after a restart, and the takeover of a server that runs
// outside the host.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace varu::dev {

class DevManager;     // dev/manager/dev_manager.h
struct ServerInfo;    // dev/manager/server_info.h
struct StartOptions;  // dev/manager/server_entry.h

// One server's start: its id and its record, or why it didn't start.
using ServerStart = std::pair<std::string, core::Result<ServerInfo>>;

// Syncs the registry, puts the ids in start order and starts each (with its
// backends) one after another; a failure doesn't stop the rest. One pair per
// id, in start order.
std::vector<ServerStart> start_listed_servers(DevManager& manager, const std::vector<std::string>& ids,
                                              const StartOptions& options);

// Starts the servers the resume names (each once, in its order); none when
// every remembered server runs.
std::vector<ServerStart> run_dev_resume(DevManager& manager, const StartOptions& options);

// Moves a server into this host: one that runs here already answers its
// record; one running outside the host is stopped by its stop plan and
// started here; a stopped one is started. The server's operation lock is
// held across the stop and the start. `dev_external` for a server that runs
// elsewhere.
core::Result<ServerInfo> takeover_server(DevManager& manager, std::string_view id);

}  // namespace varu::dev
