/*
 * Runs one workspace deploy from the request to its reported result. deploy_workspace_project
 * finds the workspace and hands it to run_workspace_deploy, which puts a start event, relayed
 * output and an end event around build_workspace_project. That one resolves and builds the
 * project, collects its jars, and sends plugin jars to the servers and Fabric mod jars to a
 * relaunch. All steps fill one shared result and line list. A failure among them becomes part of
 * the result, while an unknown workspace is returned as an error before the start event.
 */
#include "dev/deploy/workspace_deploy.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "core/command_error.h"
#include "core/util/random_token.h"
#include "dev/deploy/built_jars.h"
#include "dev/deploy/relaunch.h"
#include "dev/deploy/server_reload.h"
#include "dev/deploy/workspace_build.h"
#include "dev/manager/registry_sync.h"
#include "dev/manifest/deploy_links.h"
#include "dev/manifest/manifest_load.h"
#include "dev/workspace/action_runs.h"
#include "dev/workspace/workspace_loader.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// The text a failed run reports: the message, with its detail in
// parentheses, except a deploy failure's message alone.
std::string error_text(const core::CoreError& error) {
  const std::string message = core::error_user_message(error);
  if (core::error_code(error) == "dev_deploy_failed") return message;
  const auto detail = core::error_detail(error);
  return detail ? fmt::format("{} ({})", message, *detail) : message;
}

// Refuses a jar of the project, or an artifacts glob's fixed folder, that
// leads out of the project through a link: the deploy takes only the
// project's own builds. After the build, also a jar the globs would take
// behind a linked folder (`build -> ../elsewhere`), which the jar walk
// doesn't enter: the link is named rather than no jar found.
core::Status refuse_jars_out(const fs::path& workspace, const DeployProject& project,
                             std::optional<std::span<const BuiltJar>> jars) {
  // Repeated in the call after the build, since the build may itself have created or replaced a
  // folder on the way.
  for (const std::string& glob : project.artifacts)
    VARU_TRY_VOID(refuse_out_of_project(workspace, project.dir, glob_fixed_folder(glob)));
  // No list means the call before the build, when only the folders can be judged. An empty list is
  // a build that left no jars, and it still goes on to the link check, which can explain why none
  // were found.
  if (!jars) return {};
  for (const BuiltJar& jar : *jars) VARU_TRY_VOID(refuse_out_of_project(workspace, project.dir, jar.relative_path));
  return refuse_jars_behind_link(workspace, project.dir, project.artifacts, project.ignore);
}

}  // namespace

core::Result<WorkspaceHandle> workspace_by_id_or_folder(const DevManager& manager,
                                                        const std::optional<std::string>& workspace) {
  if (!workspace) return pick_workspace(manager, workspace);
  // The id is tried first, so it wins over a workspace whose folder matches the same text.
  if (auto found = find_workspace(manager, *workspace)) return found;
  WorkspaceHandle by_folder;
  manager.scan_workspaces([&](const std::vector<WorkspaceEntry>& list) {
    for (const WorkspaceEntry& entry : list) {
      const auto* loaded = std::get_if<std::shared_ptr<const LoadedWorkspace>>(&entry.manifest);
      // An entry without a loaded manifest has no folder to compare and is passed over.
      if (!loaded || !*loaded) continue;
      if (paths_equal((*loaded)->folder, fs::path(*workspace))) {
        // Copying the shared pointer keeps the workspace alive after the scan. The return below
        // leaves only the callback.
        by_folder = *loaded;
        return;
      }
    }
  });
  if (by_folder) return by_folder;
  return core::fail(core::CoreError::area(
      "dev_unknown_workspace", fmt::format("There's no workspace \"{}\": varu dev workspace add <folder>.", *workspace)));
}

core::Status build_workspace_project(DevManager& manager, const LoadedWorkspace& workspace,
                                     const DeployRequest& request, WorkspaceDeployResult& result, DeployLines& lines,
                                     const WorkspaceDeployLimits& limits, const StepLimits& step_limits,
                                     const std::optional<core::async::CancelToken>& cancel) {
  // Without a deploy section the defaults apply, so a project named by its path can still be
  // deployed.
  const DeploySpec deploy = workspace.manifest.deploy.value_or(DeploySpec{});
  // The load refuses these already; checked again here so that no
  // manifest, whichever way it came, aims a build or a jar outside.
  if (auto outside = deploy_outside_problem(deploy)) return core::fail(manifest_invalid(*outside));
  const DeployProject project = VARU_TRY(resolve_deploy_project(deploy, workspace.folder, request.project));
  // Stored as soon as it is known, so a later failure names the resolved id and not the request's
  // text.
  result.project = project.id;
  // Comes before the build so that a folder leading out of the project is refused before any
  // command has run.
  VARU_TRY_VOID(refuse_jars_out(workspace.folder, project, std::nullopt));
  if (request.dry_run) {
    push_step_line(lines, fmt::format("dry run: not building, using what is in {}", default_jar_glob(project.artifacts)));
  } else {
    VARU_TRY(build_project(manager, workspace, project, lines, limits, step_limits, cancel));
  }
  const std::vector<BuiltJar> jars = find_built_jars(project.dir, project.artifacts, project.ignore);
  VARU_TRY_VOID(refuse_jars_out(workspace.folder, project, std::span<const BuiltJar>(jars)));
  const BuiltJarIndex index = group_plugin_jars(jars, deploy.plugins.skip);
  // The servers come before the clients, and a failure here returns at once, so no client is
  // relaunched after it.
  if (!index.empty()) VARU_TRY(place_deployed_jar(manager, workspace, deploy.plugins, index, request, result, lines, limits));
  std::vector<BuiltJar> mods;
  for (const BuiltJar& jar : jars) {
    // Chosen independently of the plugin index: a jar that is both a plugin and a Fabric mod goes
    // both ways.
    if (jar.links.fabric_id) mods.push_back(jar);
  }
  if (!mods.empty()) VARU_TRY(relaunch_after_deploy(manager, workspace, project, request, result, lines, mods, limits));
  // A build that succeeded but left nothing to deploy is a failure; otherwise an artifacts glob
  // that matches nothing would pass for a finished deploy.
  if (index.empty() && mods.empty()) {
    return core::fail(core::CoreError::area(
        "dev_deploy_failed", fmt::format("the build of {} left no plugin or Fabric mod jar in {}", project.id,
                                         default_jar_glob(project.artifacts))));
  }
  return {};
}

// Has no error return: success, failure and cancel are all told by the result, and the end event
// is published in each case.
WorkspaceDeployResult run_workspace_deploy(DevManager& manager, const LoadedWorkspace& workspace,
                                           const DeployRequest& request, const std::optional<std::string>& run_id,
                                           const WorkspaceDeployLimits& limits, const StepLimits& step_limits,
                                           const std::optional<core::async::CancelToken>& cancel) {
  const std::vector<std::string> argv = deploy_cli_argv(request);
  // An empty run id counts as none given and is replaced by a random one.
  const ActionEvent event{.run_id = run_id && !run_id->empty() ? *run_id : core::random_hex_token(6),
                          .workspace = workspace.id,
                          .action = "deploy",
                          .phase = ActionPhase::Start};
  // Listed before the start event, so a cancel sent on seeing it finds the run.
  const RunningActions::Entry listed = manager.running_actions().add(event.run_id);
  std::vector<core::async::CancelToken> stops{listed.token()};
  if (cancel) stops.push_back(*cancel);
  // Either the listed run's token or the caller's stops the run. build_workspace_project passes it
  // on to the build only; placing the jars and relaunching aren't given it.
  const core::async::CancelToken stop = core::async::CancelToken::any_of(stops);
  DeployLines lines;
  {
    ActionEvent start = event;
    start.lines = {fmt::format("{}", fmt::join(argv, " "))};
    manager.publish(std::move(start));
  }
  // Attached after the start event is published, so relayed output can't come before it.
  auto relay = relay_action_output(event, lines.live(), [&manager](DevEvent e) { manager.publish(std::move(e)); },
                                   limits.output_batch);

  WorkspaceDeployResult result{.workspace = workspace.id, .project = request.project, .dry_run = request.dry_run};
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  const core::Status built =
      build_workspace_project(manager, workspace, request, result, lines, limits, step_limits, stop);
  // Done before the error test, so a run that failed after reaching a client still names it.
  if (!result.clients.empty()) result.client = result.clients.front();
  if (!built) {
    const std::string text = error_text(built.error());
    result.error = text;
    result.cancelled = built.error().is_cancelled();
    // A stopped run says so in its head, not as a failure among its lines.
    if (!result.cancelled) push_deploy_line(lines, fmt::format("deploy: {}", text));
  }
  result.ok = !result.error;
  result.shown_lines = lines.shown();
  // The closing "deploy: …" line has to be pushed before this, or the result would lack it.
  result.lines = lines.take_own();
  const auto now = std::chrono::steady_clock::now();
  result.ms = now <= start ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());

  // The output is finished before the end event goes out, so a listener gets the run's last lines
  // before its end.
  finish_action_output(manager, *relay, event, *lines.live());
  // Copied from the same event as the start, so both carry the same run id, workspace and action.
  ActionEvent end = event;
  end.phase = ActionPhase::End;
  end.result = deploy_action_result(result, argv);
  manager.publish(std::move(end));
  return result;
}

core::Result<WorkspaceDeployResult> deploy_workspace_project(DevManager& manager,
                                                             const std::optional<std::string>& workspace,
                                                             const DeployRequest& request,
                                                             const std::optional<std::string>& run_id,
                                                             const WorkspaceDeployLimits& limits,
                                                             const StepLimits& step_limits) {
  // Comes first because the deploy works on the servers the manager knows.
  sync_servers(manager, false);
  const WorkspaceHandle found = VARU_TRY(workspace_by_id_or_folder(manager, workspace));
  // No caller's token is passed, so this run can be cancelled only through its entry in
  // running_actions.
  return run_workspace_deploy(manager, *found, request, run_id, limits, step_limits);
}

}  // namespace varu::dev
