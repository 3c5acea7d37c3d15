// The workspace methods of the dev host: the list and its reload, adding,
// removing, detecting, checking and saving workspaces, their parameters,
// settings, profiles and actions, and the deploys of their projects and
// client mods.
#pragma once

#include <span>

#include "dev/host/methods/host_row.h"

namespace varu::dev {

std::span<const HostRow> workspace_rows();

}  // namespace varu::dev
