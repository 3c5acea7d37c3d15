// The deploy of one linked project into one server (build when asked, copy
// the jar, reload or restart), given to the manager as an interface. The
// deployment itself isn't part of this build yet: the built-in deployer
// refuses with `dev_deploy_unavailable`.
#pragma once

#include <memory>
#include <string_view>

#include "core/error.h"
#include "dev/manager/server_entry.h"
#include "dev/records/server_config.h"

namespace varu::dev {

class DevManager;

struct DeployOptions {
  bool build = false;
};

class ProjectDeployer {
 public:
  virtual ~ProjectDeployer() = default;
  // Runs under the server's deploy lock; the summary becomes the project's
  // `lastDeploy`.
  virtual core::Result<DeploySummary> deploy(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                             const Project& project, const DeployOptions& options) = 0;
};

// "Deploying isn't available in this build yet."
class BuiltinProjectDeployer final : public ProjectDeployer {
 public:
  core::Result<DeploySummary> deploy(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                     const Project& project, const DeployOptions& options) override;
};

}  // namespace varu::dev
