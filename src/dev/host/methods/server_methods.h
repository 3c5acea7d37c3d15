// The dev server methods of the dev host: the list, creation and adoption,
// start, stop, restart and takeover, console, logs, runs and exceptions,
// statistics, files, Steward calls, snapshots, linked projects and deploys.
#pragma once

#include <span>

#include "dev/host/methods/host_row.h"

namespace varu::dev {

std::span<const HostRow> server_rows();

}  // namespace varu::dev
