// The host-level methods of the dev host: status, shut-down, dev settings
// and the EULA, agent set-up, clean-up.
#pragma once

#include <span>

#include "dev/host/methods/host_row.h"

namespace varu::dev {

std::span<const HostRow> host_level_rows();

}  // namespace varu::dev
