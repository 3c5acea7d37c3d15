// The workspace methods of the dev host: the list and its reload, adding,
// removing, detecting, checking and saving workspaces, their parameters,
// settings, profiles and actions, and the deploys of their projects and
// client mods.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string>

#include "dev/host/methods/host_row.h"

namespace varu::dev {

std::span<const HostRow> workspace_rows();

// `dev_action_cancel`'s answer once the run was told to stop:
// {runId, cancelled: true}.
nlohmann::ordered_json action_cancelled_json(const std::string& run_id);

}  // namespace varu::dev
