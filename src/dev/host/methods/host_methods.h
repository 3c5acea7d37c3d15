// The host-level methods of the dev host: status, the host's record and its
// shut-down, dev settings and the EULA, the MCP endpoint, sharing, targets,
// resuming, clean-up and agent set-up.
#pragma once

#include <span>

#include "dev/host/methods/host_row.h"

namespace varu::dev {

std::span<const HostRow> host_level_rows();

}  // namespace varu::dev
