// A linked project's deploy as a run of its own, as the window runs it: the
// run listed among the host's running actions under the caller's run id
// (so that a cancel of the id stops it: the build's process group killed,
// no jar placed, the server's deploy turn free again), its start, the
// build's lines live as they are printed, and its end with an action record
// (how it ended, how long it ran, every line it showed), all as `dev_action`
// events of the action "deploy". A deploy on change runs so too.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/error.h"
#include "dev/manager/dev_event.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

struct LinkedDeployRun {
  std::string server_id;
  std::string project_id;
  bool build = false;
  std::string run_id;
  // What started it: "manual" (a caller), "watch" (a deploy on change).
  std::string trigger = "manual";
  // The caller's cancellation (fired when it goes away), beside the run id's.
  std::optional<core::async::CancelToken> cancel;
  // How often the live lines go out at most.
  std::chrono::milliseconds batch{100};
};

// The run's action record: ok only for a deploy that ended without a
// failed build; a stopped one is `cancelled` with no exit code; the exit
// code is the build's when it ran to its end; the last 400 lines and the
// count of all.
ActionResult linked_deploy_action_result(const core::Result<DeployResult>& deployed, const std::string& command,
                                         std::vector<std::string> lines, std::uint64_t count, std::uint64_t ms);

// Runs the deploy (`deploy_linked_project` with the run's trigger) with its
// events, each naming the server, the project and the trigger, and answers
// what it answers: the deploy's record, its refusal, or `cancelled` once
// stopped. The start event goes out once the deploy has the server's deploy
// turn; a deploy that must wait for it first sends an output event saying
// whose turn it waits for (`waits_for`), and a stop ends that wait at once.
// Blocking.
core::Result<DeployResult> run_linked_deploy(DevManager& manager, const LinkedDeployRun& run);

}  // namespace varu::dev
