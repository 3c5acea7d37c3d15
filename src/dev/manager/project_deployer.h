// The deploy of one linked project into one server (build when asked, copy
// the jar, reload or restart), given to the manager as an interface: the
// deploy itself lives above the manager, which only runs it under the
// server's deploy lock and keeps what it answered.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/async/cancel_token.h"
#include "core/error.h"
#include "dev/manager/dev_event.h"
#include "dev/manager/server_entry.h"
#include "dev/records/server_config.h"

namespace varu::dev {

class DevManager;

struct DeployOptions {
  bool build = false;
  // Fired when the caller stops waiting: a running build is killed, and a
  // deploy stopped so places no jar.
  std::optional<core::async::CancelToken> cancel;
  // Gets the build's lines as it prints them (valid UTF-8; the views last
  // only for the call).
  std::function<void(std::span<const std::string_view> lines)> build_lines;
  // The run this deploy is, named to the deploys that wait behind it.
  std::string run_id;
  // Called when another deploy of the server has the turn, before this one
  // waits for it (`cancel` ends the wait), and once the turn is this one's.
  std::function<void(const DeployTurnHolder& holder)> waiting;
  std::function<void()> turn_taken;
  // The user trusts the server's folder though others can change it
  // (`require_folder_trust`); else such a folder refuses the deploy.
  bool trust_folder = false;
};

// A deploy seen as a run of its own while it goes: the options its deploy
// is given (its cancel, where its build's lines go, the word that it waits
// for the server's deploy turn and that the turn is its own), and its end,
// told once the deploy has answered.
class DeployRun {
 public:
  virtual ~DeployRun() = default;
  virtual DeployOptions options() = 0;
  virtual void end(const core::Result<DeployResult>& deployed) = 0;
};

class ProjectDeployer {
 public:
  virtual ~ProjectDeployer() = default;
  // Runs under the server's deploy lock; the caller keeps the result's
  // summary as the project's `lastDeploy`.
  virtual core::Result<DeployResult> deploy(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                            const Project& project, const std::string& trigger,
                                            const DeployOptions& options) = 0;
  // The run that a deploy on change (trigger "watch") is, stopped by
  // `cancel` (the watch's end): the watch deploys with its options and tells
  // it the answer. Here the deploy alone, with nothing of its own; the dev
  // host's deployer makes it a run as a deploy by hand is, with its lines
  // live and a Stop.
  virtual std::unique_ptr<DeployRun> run_on_change(DevManager& manager, std::string_view server_id,
                                                   const std::string& project_id, bool build,
                                                   const core::async::CancelToken& cancel);
};

}  // namespace varu::dev
