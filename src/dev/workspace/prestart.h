// The workspace action a server start runs first: the rebuild or setup the
// caller asked for, shown as the server's `preparing` note while it runs and
// timed into `prepare.json` when it succeeds, and a setup the workspace's
// state file still owes the server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/workspace_runtime.h"
#include "dev/manifest/manifest_types.h"

namespace varu::dev {

// "exit code {Some(n)|None}{ (timed out)}\n{the last 30 lines}".
std::string prepare_failure_detail(const ActionResult& run);

// The requested action of the step for a workspace server. `dev_no_rebuild`
// or `dev_no_setup` for a launcher server or a workspace without the
// action; `dev_action_failed` "The {step} ({action}) failed." when it ran
// and failed. A success keeps its time and leaves the note for the start's
// end to clear. Blocking.
core::Status run_requested_action(DevManager& manager, const std::shared_ptr<ServerEntry>& entry, PrepareStep step);

// The setup the state file owes the server, if any: taken out of
// `pendingSetup` first and put back when it ran and failed
// (`dev_action_failed` "The setup ({}) before the start failed."). Blocking.
core::Status run_pending_setup(DevManager& manager, const WorkspaceLink& link, const LoadedWorkspace& workspace);

}  // namespace varu::dev
