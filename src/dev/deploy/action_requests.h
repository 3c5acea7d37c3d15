// The host's requests to run a workspace action: the workspace, action and
// server the caller means, the rule that an action marked `stopped` runs
// only on a stopped server (holding the server's operation lock for its
// whole run, so no start overlaps it), and the built-in `deploy` action,
// whose arguments are the deploy's command-line options.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/error.h"
#include "dev/deploy/deploy_request.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/process/step_runner.h"

namespace varu::dev {

struct ActionRunRequest {
  std::optional<std::string> workspace_id;
  std::optional<std::string> server_id;
  std::vector<std::string> args;
  std::string action;
  std::optional<std::string> run_id;
  // The caller's cancellation (fired when it goes away): stops a deploy's
  // build, as a cancel of the run id does.
  std::optional<core::async::CancelToken> cancel;
};

// The deploy's options: a project, "--reload", "--restart", "--force",
// "--dry-run", "--relaunch" and "--instance <id>"; `invalid_input` for an
// unknown option, a second project or no project at all (the usage text).
core::Result<DeployRequest> parse_deploy_options(const std::vector<std::string>& args);

// The server's id within its workspace; none for a launcher-made server.
std::optional<std::string> server_local_id(const ServerEntry& entry);

// Runs the request's action (or deploy) and answers its record. Blocking.
core::Result<ActionResult> run_action_request(DevManager& manager, const ActionRunRequest& request);

}  // namespace varu::dev
