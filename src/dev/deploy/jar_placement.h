// The first half of a workspace deploy's placement: the jars of the
// workspace that load a plugin just built (found by `deploy.plugins.jars`,
// else among the servers' plugins folders) are replaced by the build, one
// rename each, and what was replaced is recorded. A forced deploy of a
// plugin no server has yet (servers' plugins folders, no `jars` globs) puts
// it into each server's plugins folder. A dry run writes the same lines and
// records and changes no file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "dev/deploy/built_jars.h"
#include "dev/deploy/deploy_request.h"
#include "dev/deploy/run_pieces.h"
#include "dev/manager/dev_manager.h"
#include "dev/manifest/manifest_types.h"

namespace varu::dev {

// What the placement leaves for the servers' half.
struct PlacedJars {
  std::string folder_name;  // `plugins.dir`, else "plugins"
  std::vector<DeployServer> servers;
  std::vector<JarPlacement> placements;
  std::vector<std::filesystem::path> real_paths;  // where each replaced jar led, before the copies
  std::vector<std::filesystem::path> placed_paths;  // where each new jar went (renamed ones included)
  std::vector<std::string> plugin_names;          // each once, first seen first
  bool placed = false;                            // some placement wasn't identical
  bool name_changed = false;                      // some destination isn't its existing path
  std::int64_t newest = 0;                        // the newest time among the real paths
};

// Finds and replaces the jars. No placement: the line saying where to put
// the jar, and an empty result (no servers to handle).
core::Result<PlacedJars> place_built_jars(const DevManager& manager, const LoadedWorkspace& workspace,
                                          const PluginsSpec& plugins, const BuiltJarIndex& built,
                                          const DeployRequest& request, WorkspaceDeployResult& result,
                                          DeployLines& lines);

}  // namespace varu::dev
