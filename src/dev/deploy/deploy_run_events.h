// A linked project's deploy as a run of its own, as the window runs it: the
// run listed among the host's running actions under the caller's run id
// (so that a cancel of the id stops it: the build's process group killed,
// no jar placed, the server's deploy turn free again), its start, the
// build's lines live as they are printed, and its end with an action record
// (how it ended, how long it ran, every line it showed), all as `dev_action`
// events of the action "deploy", each naming the server, the project and
// the trigger. The deploy itself is the caller's: it deploys with the run's
// options and tells the run its answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/async/clock.h"
#include "core/error.h"
#include "dev/manager/dev_event.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/project_deployer.h"
#include "dev/manager/running_actions.h"

namespace varu::dev {

class LiveLines;
class OutputRelay;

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
  // The user trusts the server's folder (`DeployOptions::trust_folder`).
  bool trust_folder = false;
};

// The run's action record: ok only for a deploy that ended without a
// failed build; a stopped one is `cancelled` with no exit code; the exit
// code is the build's when it ran to its end; the last 400 lines and the
// count of all.
ActionResult linked_deploy_action_result(const core::Result<DeployResult>& deployed, const std::string& command,
                                         std::vector<std::string> lines, std::uint64_t count, std::uint64_t ms);

// The run's events, listed from its making. The start goes out once the
// deploy has the server's deploy turn; a deploy that must wait for it first
// sends an output event saying whose turn it waits for (`waits_for`), and a
// stop ends that wait at once. The end's time is the deploy's own, from when
// the turn was its own (none when it never was).
class LinkedDeployEvents final : public DeployRun {
 public:
  LinkedDeployEvents(DevManager& manager, LinkedDeployRun run);
  ~LinkedDeployEvents() override;
  LinkedDeployEvents(const LinkedDeployEvents&) = delete;
  LinkedDeployEvents& operator=(const LinkedDeployEvents&) = delete;

  DeployOptions options() override;
  void end(const core::Result<DeployResult>& deployed) override;

 private:
  class ShownLines;

  void turn_taken();

  DevManager& manager_;
  const LinkedDeployRun run_;
  const std::optional<std::string> command_;
  const ActionEvent event_;
  // Listed before its first event, so a cancel sent on seeing it finds the run.
  const RunningActions::Entry listed_;
  const core::async::CancelToken stop_;
  const std::shared_ptr<LiveLines> live_;
  const std::shared_ptr<ShownLines> shown_;
  std::unique_ptr<OutputRelay> relay_;
  std::optional<core::async::Clock::time_point> own_start_;
};

}  // namespace varu::dev
