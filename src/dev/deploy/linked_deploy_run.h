// A linked project's deploy run by a caller (a deploy by hand, or one on
// change): the deploy (`deploy_linked_project` with the run's trigger) with
// the run's events around it (`LinkedDeployEvents`).
#pragma once

#include "core/error.h"
#include "dev/deploy/deploy_run_events.h"
#include "dev/manager/dev_event.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

// Runs the deploy with its events and answers what it answers: the
// deploy's record, its refusal, or `cancelled` once stopped. Blocking.
core::Result<DeployResult> run_linked_deploy(DevManager& manager, const LinkedDeployRun& run);

}  // namespace varu::dev
