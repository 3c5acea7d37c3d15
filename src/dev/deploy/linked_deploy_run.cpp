/*
 * Wraps a linked deploy in its run events, which supply the options beforehand and receive the
 * result, refusals included.
 */
#include "dev/deploy/linked_deploy_run.h"

#include "dev/manager/linked_projects.h"

namespace varu::dev {

core::Result<DeployResult> run_linked_deploy(DevManager& manager, const LinkedDeployRun& run) {
  LinkedDeployEvents events(manager, run);
  auto deployed = deploy_linked_project(manager, run.server_id, run.project_id, run.trigger, events.options());
  events.end(deployed);
  return deployed;
}

}  // namespace varu::dev
