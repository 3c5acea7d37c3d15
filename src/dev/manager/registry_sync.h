// The manager's first load of the launcher-made servers and the registry
// sync that brings the registry back in step with the disk: new server
// folders are registered, vanished stopped ones removed, and, once the dev
// host allows it, servers whose process still runs are adopted with their
// console (or the end of a run no host watched is recorded).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"

namespace varu::dev {

// Each folder of `<dev home>/servers` with the bytes of its `server.json`,
// in listing order; folders whose file can't be read are left out.
std::vector<std::pair<std::string, std::string>> read_server_files(const std::filesystem::path& dev_home);

// The manager, opened with `services`, with the launcher-made servers
// registered. A `server.json` that doesn't parse is skipped with the
// warning "{} is unreadable: {}".
core::Result<std::unique_ptr<DevManager>> new_server_manager(std::filesystem::path dev_home,
                                                            DevServices services = {});

// The registry sync. Unforced, it does nothing within 2 s of the last one.
// Never fails; publishes `dev_servers_changed` when something changed.
void sync_servers(DevManager& manager, bool force);

// Adopts one server whose `run.json` names a detached run, or records how
// it ended; true when it did either.
bool adopt_server(DevManager& manager, const std::shared_ptr<ServerEntry>& entry);

}  // namespace varu::dev
