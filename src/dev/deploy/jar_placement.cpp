#include "dev/deploy/jar_placement.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <ranges>
#include <system_error>

#include "core/util/utf8.h"
#include "dev/deploy/plugin_folders.h"
#include "dev/manifest/deploy_links.h"
#include "dev/records/server_folder.h"

namespace varu::dev {

namespace fs = std::filesystem;

core::Result<PlacedJars> place_built_jars(const DevManager& manager, const LoadedWorkspace& workspace,
                                          const PluginsSpec& plugins, const BuiltJarIndex& built,
                                          const DeployRequest& request, WorkspaceDeployResult& result,
                                          DeployLines& lines) {
  PlacedJars out;
  out.folder_name = plugins.dir.value_or("plugins");
  out.servers = workspace_servers(manager, workspace.id);
  DeployFolders held(workspace.folder, out.servers);

  // Every folder the placement reads or writes is proved first: a link on
  // the way out of the workspace (or, for a server's plugins folder, out of
  // that server's folder and the workspace) refuses the deploy before
  // anything moves.
  std::vector<fs::path> candidates;
  if (!plugins.jars.empty()) {
    for (const std::string& glob : plugins.jars)
      VARU_TRY_VOID(refuse_out_of_workspace(workspace.folder, glob_fixed_folder(glob)));
    candidates = find_jar_globs(workspace.folder, plugins.jars);
    for (const fs::path& candidate : candidates)
      VARU_TRY_VOID(
          refuse_out_of_workspace(workspace.folder, candidate.parent_path().lexically_relative(workspace.folder)));
  } else {
    for (const DeployServer& server : out.servers) {
      VARU_TRY_VOID(refuse_plugins_folder_out(workspace.folder, server.link.folder, out.folder_name));
      // Listed through the held folder it lies beneath: one that can't be
      // held (a server's folder moved), or whose way leads out of it (the
      // plugins folder swapped for a link since the look above), refuses
      // the deploy here, never taken for a folder without the plugin.
      for (const PluginEntry& e : VARU_TRY(read_plugin_folder(held, server.link.folder / out.folder_name)))
        candidates.push_back(e.path);
    }
  }
  out.placements = match_workspace_jars(candidates, built);
  // A plugin none of the servers has yet: a forced deploy puts the newest
  // build of each built plugin into every server's plugins folder, under
  // the build's file name (what the no-placement hint asks for).
  if (out.placements.empty() && plugins.jars.empty() && request.mode == DeployMode::Force) {
    for (const DeployServer& server : out.servers) {
      for (const auto& [key, jars] : built.jars) {
        if (jars.empty()) continue;
        const BuiltJar& jar = newest_build(jars);
        const fs::path destination = server.link.folder / out.folder_name / jar.path.filename();
        const auto name = built.names.find(key);
        out.placements.push_back({.existing = destination,
                                  .built = jar.path,
                                  .destination = destination,
                                  .plugin = name == built.names.end() ? key : name->second});
      }
    }
  }

  if (out.placements.empty()) {
    std::vector<std::string> names;
    for (const auto& [key, name] : built.names) names.push_back(name);
    // What the user can do now: a forced deploy puts the build into every
    // server; jars named by deploy.plugins.jars are only ever replaced.
    if (plugins.jars.empty()) {
      push_step_line(lines, fmt::format("no jar in the servers' {} folders loads {}: a forced deploy (--force, or the "
                                        "mode Force on the workspace's Deploy tab) puts it in every server's {} folder",
                                        out.folder_name, fmt::join(names, " "), out.folder_name));
    } else {
      push_step_line(lines, fmt::format("no jar in {} loads {}: name its jar in deploy.plugins.jars to deploy it",
                                        fmt::join(plugins.jars, " or "), fmt::join(names, " ")));
    }
    out.servers.clear();
    return out;
  }

  const auto shown = [&](const fs::path& p) { return display_relative_path(p, workspace.folder); };
  for (const JarPlacement& placement : out.placements) {
    out.real_paths.push_back(resolve_jar_link(placement.existing));
    if (std::ranges::find(out.plugin_names, placement.plugin) == out.plugin_names.end())
      out.plugin_names.push_back(placement.plugin);
    if (placement.identical) {
      push_step_line(lines, fmt::format("{} is already this build", shown(placement.existing)));
      continue;
    }
    push_step_line(lines, fmt::format("{} -> {}", shown(placement.built), shown(placement.destination)));
    out.placed = true;
    if (placement.destination != placement.existing) out.name_changed = true;
    if (!request.dry_run) {
      // A server without its plugins folder yet gets one.
      const core::FolderHandle* folder = VARU_TRY(held.holding(placement.destination));
      VARU_TRY(replace_jar_file(*folder, placement));
    }
    // Listed once it is replaced: a deploy refused on the way lists only
    // the jars it did replace.
    result.replaced.push_back({.plugin = placement.plugin,
                               .from = core::utf8_lossy(placement.built.string()),
                               .to = core::utf8_lossy(placement.destination.string())});
    out.placed_paths.push_back(resolve_jar_link(placement.destination));
  }

  for (const fs::path& real : out.real_paths) {
    std::error_code ec;
    if (!fs::exists(real, ec) || ec) continue;
    out.newest = std::max(out.newest, modified_secs(real));
  }
  return out;
}

}  // namespace varu::dev
