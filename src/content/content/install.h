// Installing Modrinth content into an instance: the chosen versions
// (`install_versions`: every file downloaded and verified into staging
// outside any lock, then placed under the instance's content lock), one
// project with its required dependencies (`install_project`), and exact
// versions without dependencies (`install_version_ids`). Each runs inside a
// task, reports its steps and bytes through it and honours its cancellation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/content/declared_scan.h"
#include "content/content/install_plan.h"
#include "content/content/place.h"
#include "content/content/target.h"
#include "content/modrinth/client.h"
#include "core/download/batch.h"
#include "core/endpoints.h"
#include "core/task.h"

namespace varu::content {

// What an install talks to.
struct InstallServices {
  std::shared_ptr<ModrinthClient> modrinth;
  std::shared_ptr<const core::Downloader> downloads;
  // The table whose Modrinth file host plain-http files may come from (the
  // process's when null).
  const core::Endpoints* endpoints = nullptr;
};

// Installs the plan's entries: nothing at all for an empty plan; else the
// titles of their projects (a failure only leaves them out), the step
// "downloading" with the files fetched into staging, `Cancelled` when the
// task was cancelled by then (nothing placed), and the step "installing"
// with the files placed under the content lock. With `declarations`, every
// file with a SHA-1 is also left in its jars folder for the declaration
// reader. Staged files of a failed run stay for the next.
core::Result<InstallReport> install_versions(const ContentTarget& target, const InstallServices& services,
                                             const InstallPlan& plan, const core::TaskHandle& task,
                                             const DeclarationContext* declarations = nullptr);

// One project (id or slug) with its required dependencies: step
// "resolvingDependencies", the project, identification of all four content
// folders, the plan for the instance, a cancellation check, then
// `install_versions` without declaration copies.
core::Result<InstallReport> install_project(const ContentTarget& target, const InstallServices& services,
                                            const std::string& project, const std::optional<std::string>& version_id,
                                            const core::TaskHandle& task);

// Exact versions, without dependencies or checks: step "preparing", the
// `enable` files of mods turned on, identification, each version fetched
// (`NotFound` when Modrinth doesn't know it) and left out when installed
// already, a cancellation check, `install_versions` with declaration copies
// (removed after success), then the `disable` files of mods turned off.
// Without version ids only the files are turned on and off.
core::Result<InstallReport> install_version_ids(const ContentTarget& target, const InstallServices& services,
                                                const std::vector<std::string>& version_ids,
                                                const std::vector<std::string>& enable,
                                                const std::vector<std::string>& disable, const core::TaskHandle& task);

}  // namespace varu::content
