// The dev server methods of the dev host: runs and exceptions, snapshots,
// linked projects.
#pragma once

#include <span>

#include "dev/host/methods/host_row.h"

namespace varu::dev {

std::span<const HostRow> server_rows();

}  // namespace varu::dev
