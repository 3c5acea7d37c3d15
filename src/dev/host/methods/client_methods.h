// The test client and bot test methods of the dev host.
#pragma once

#include <span>

#include "dev/host/methods/host_row.h"

namespace varu::dev {

std::span<const HostRow> client_rows();

}  // namespace varu::dev
