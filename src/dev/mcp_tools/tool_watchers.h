// Following the targets' own tool changes while an agent listens: one
// watcher task per usable target whose Steward announced list changes,
// keeping the endpoint's event stream open. A list-changed notice marks that
// target's cached list and starts a new discovery, which republishes the
// tools signature the agents' streams follow. Failed attempts are retried
// after a delay that doubles from the first up to the longest of the limits.
#pragma once

#include <string>
#include <vector>

#include "core/async/cancel_token.h"
#include "dev/manager/dev_manager.h"
#include "dev/mcp_tools/targets_state.h"

namespace varu::dev {

class StewardSessions;

// Ends the watchers of targets gone, restarted or unusable (all of them
// when no agent stream is open or the list is empty) and, while a stream is
// open, starts one for each usable target without one whose endpoint
// announces list changes.
void sync_tool_watchers(DevManager& manager, TargetsState& state, const std::vector<Target>& targets);

// The body of one watcher: runs until `cancel` fires.
void follow_tool_changes(const core::async::CancelToken& cancel, DevManager& manager, TargetsState& state,
                         const std::string& target_id, std::shared_ptr<StewardSessions> connection);

}  // namespace varu::dev
