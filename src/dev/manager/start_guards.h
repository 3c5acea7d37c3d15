// The checks between a start request and a server process: enough free
// memory above the dev settings' floor, the server's ports free, and for a
// game server Minecraft's EULA accepted in its folder. Each gives nothing
// when the start may go on, else the error that ends it; none changes
// anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error.h"
#include "dev/machine/stats.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

// `dev_budget` when the machine's total is known and the available memory
// is below the floor.
core::Status budget_error(const MachineBudget& budget);
// The same with the machine's figures now and the dev settings' floor.
core::Status memory_budget_error(DevManager& manager);

// `dev_port_in_use` "Another program uses this server's port." with the
// detail "busy: [a, b]" listing the ports that aren't free, in order.
core::Status busy_ports_error(std::span<const std::uint16_t> ports);

// True when some line of the folder's `eula.txt`, trimmed, is "eula=true"
// in any letter case.
bool eula_accepted(const std::filesystem::path& folder);
// `eula_required` "Accept Minecraft's EULA ({address}) in the launcher
// before starting this server.".
core::CoreError eula_required_error();

}  // namespace varu::dev
