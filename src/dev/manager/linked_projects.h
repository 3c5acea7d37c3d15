// The projects linked to a dev server: their deploy, the watch that
// redeploys a project when its build output changes, turning a project's
// watch on or off and unlinking it. Each server keeps its own table of
// running watches by project id (project ids are unique only within one
// server), at most one per id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/project_deployer.h"

namespace varu::dev {

// The folder part of a jar glob: the components before the first one with
// '*', '?' or '['; for a glob without any, its parent folder.
std::filesystem::path glob_base_folder(std::string_view glob);

// A built jar: its path, modification time and size.
struct JarFingerprint {
  std::filesystem::path path;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  std::uint64_t size = 0;
  bool operator==(const JarFingerprint&) const = default;
};

// The jars the glob matches beneath the project folder, newest first;
// sources, javadoc and plain jars don't count.
std::vector<JarFingerprint> list_project_jars(const std::filesystem::path& project, std::string_view glob);

// The deploy of a linked project, found by id, by folder or through a link
// of the folder (a folder not linked yet is linked with the defaults): the
// deployer under the server's deploy lock, then the summary kept as the
// project's `lastDeploy` (a failed build's too), `server.json` written (its
// failure is the call's error, with no event) and the result published.
// `dev_unknown_project` when the reference is neither a project nor a
// folder; `dev_project_missing` when a linked folder is gone.
core::Result<DeployResult> deploy_linked_project(DevManager& manager, std::string_view server_id,
                                                 const std::string& project, const std::string& trigger,
                                                 const DeployOptions& options);

// Starts the watch of a project of the server, replacing (and cancelling)
// the one under the same project id; a manager without a deployer runs no
// watch. A settled change deploys as the run the deployer makes of it
// (`ProjectDeployer::run_on_change`).
void find_project_jar(DevManager& manager, const std::shared_ptr<ServerEntry>& entry, const Project& project);

// The watches of every registered server's projects with `watch` on.
void start_project_watches(DevManager& manager);

// A project folder to link to a server.
struct ProjectSpec {
  std::string path;  // trimmed before use
  std::optional<std::string> name;
  std::optional<std::string> jar_glob;
  std::optional<std::string> build_command;
  bool watch = false;
};

// Links the folder to the server: the resolved path, the name (the folder's
// last component when blank), an id from the name unique among the server's
// projects ("-2", "-3", ... on a clash), the default glob when blank, the
// record written, the watch started when asked and the statuses refreshed.
// `dev_project_missing` (the trimmed path as detail) when it isn't a folder.
core::Result<Project> link_server_project(DevManager& manager, std::string_view server_id, const ProjectSpec& spec);

core::Result<Project> set_project_watch(DevManager& manager, std::string_view server_id,
                                        const std::string& project_id, bool watch);
core::Status unlink_project(DevManager& manager, std::string_view server_id, const std::string& project_id);

}  // namespace varu::dev
