// A workspace's profiles, sets of its servers started and stopped as one:
// finding a profile (in the named workspace, else in the only workspace
// that declares it), the dev-server ids of its servers, the start of its
// stopped servers in start order, and the stop in the reverse order that
// keeps servers another running profile of the workspace still uses.
// Each server's start or stop is awaited before the next; one that fails
// is a step of its own and the others go on.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command_error.h"
#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/server_info.h"
#include "dev/workspace/workspace_registry.h"

namespace varu::dev {

// One server a profile's start or stop touched.
struct ProfileRunStep {
  std::string server_id;
  // "started", "running" or "failed" for a start; "stopped", "kept" or
  // "failed" for a stop.
  std::string outcome;
  std::optional<core::CommandError> error;
  std::optional<ServerInfo> server;  // start steps "running" and "started"
};

struct ProfileRunResult {
  std::string workspace;
  std::string profile;  // as the caller gave it
  std::vector<ProfileRunStep> steps;
  bool ok = true;  // no step failed
};

// {serverId, outcome, error?, server?}.
nlohmann::ordered_json profile_run_step_json(const ProfileRunStep& step);
// {workspace, profile, steps, ok}.
nlohmann::ordered_json profile_run_result_json(const ProfileRunResult& result);

struct FoundProfile {
  WorkspaceHandle workspace;
  std::vector<std::string> server_ids;  // in the order the profile lists them
};

// The workspace's servers: (dev-server id, the workspace's name for it), in
// the order the workspace's entry lists them; registered servers with a
// workspace link only. Empty for an unknown or unloaded workspace.
std::vector<std::pair<std::string, std::string>> workspace_server_names(const DevManager& manager,
                                                                        std::string_view workspace_id);

// The profile of the named workspace, or of the only loaded workspace that
// declares it, with its servers' ids. `dev_unknown_profile` (the detail
// lists the profiles there are), `invalid_input` when several workspaces
// declare it, `dev_unknown_server` when it names a server the workspace
// has none registered for.
core::Result<FoundProfile> find_profile(const DevManager& manager, const std::optional<std::string>& workspace_id,
                                        std::string_view profile);

// Syncs the registry and starts the profile: its running servers give
// "running" steps, then its stopped ones start one after another in start
// order with `options`. A server no longer registered fails the call before
// anything starts.
core::Result<ProfileRunResult> start_servers_in_order(DevManager& manager,
                                                      const std::optional<std::string>& workspace_id,
                                                      const StartOptions& options, std::string_view profile);

// Syncs the registry and stops the profile's running servers, the last in
// start order first; a server that another running profile of the
// workspace uses is "kept" with `dev_profile_shared`. Stopped servers give
// no step.
core::Result<ProfileRunResult> stop_workspace_profile(DevManager& manager,
                                                      const std::optional<std::string>& workspace_id,
                                                      std::string_view profile);

}  // namespace varu::dev
