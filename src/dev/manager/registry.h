// Finding dev servers in the manager's registry, and how a server runs now:
// attached to this host, running without a console here (found by its
// `run.json` or by a Java process working in its folder), elsewhere, or not
// at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"

namespace varu::dev {

// The entry of an id: the registry key; else a workspace server by
// "{workspace}:{server}" or by its bare server id (the first in id order);
// else the server whose name equals it ignoring ASCII case.
// `dev_unknown_server` "There's no dev server "{}"." otherwise.
core::Result<std::shared_ptr<ServerEntry>> find_dev_server(const DevManager& manager, std::string_view id);

// Every entry, in id order; the registry's lock is released before the answer.
std::vector<std::shared_ptr<ServerEntry>> server_handles(const DevManager& manager);

struct CurrentAttached {
  std::shared_ptr<AttachedRun> run;
};
struct CurrentRunning {
  std::uint32_t pid = 0;
};
struct CurrentExternal {};
struct CurrentNone {};
using CurrentRun = std::variant<CurrentAttached, CurrentRunning, CurrentExternal, CurrentNone>;

// How the server runs now. An attached run counts while it is starting,
// running, stopping or not running; an ended one doesn't. A `run.json`
// whose process is gone is deleted, unless this is the dev host and the run
// was detached (the adoption deals with it).
CurrentRun current_run(DevManager& manager, const ServerEntry& entry);

}  // namespace varu::dev
