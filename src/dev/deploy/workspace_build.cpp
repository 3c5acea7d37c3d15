/*
 * Turns the project text of a deploy request into a folder with its build settings, and runs the
 * build there. resolve_deploy_project finds the folder, holds it against the workspace and fills
 * in the settings; the DeployProject it returns is what build_project works from. build_project
 * runs the commands in order inside the manager's run_deploy_build, streams their output as it
 * comes, and copies only the tail of a failed command into the run's own lines.
 */
#include "dev/deploy/workspace_build.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <system_error>

#include "core/util/real_path.h"
#include "core/util/utf8.h"
#include "dev/manifest/deploy_links.h"
#include "dev/workspace/workspace_env.h"
#include "dev/workspace/workspace_state.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// A path that is missing or can't be looked up counts as no folder instead of throwing.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

core::CoreError unknown_project(std::string_view project, const DeploySpec& deploy) {
  const std::string known = deploy.projects.empty() ? std::string("deploy.projects is empty: give a folder")
                                                    : fmt::format("{}", fmt::join(deploy.projects, ", "));
  return core::CoreError::area("dev_unknown_project", fmt::format("No project \"{}\" in {}.", project, known));
}

std::optional<fs::path> project_by_name(const DeploySpec& deploy, const fs::path& workspace_dir,
                                        std::string_view name) {
  for (std::string_view entry : deploy.projects) {
    for (const fs::path& folder : deploy_project_folders(workspace_dir, entry)) {
      // Compared in the same lossy UTF-8 form that resolve_deploy_project uses for the id, so a
      // listed project can be requested by the id it reports.
      if (core::utf8_lossy(folder.filename().string()) == name) return folder;
    }
  }
  return std::nullopt;
}

}  // namespace

core::Result<DeployProject> resolve_deploy_project(const DeploySpec& deploy, const fs::path& workspace_dir,
                                                   std::string_view project) {
  std::optional<fs::path> folder;
  // In the workspace /w, "plugins/foo" means /w/plugins/foo, while "foo" is only looked up in
  // deploy.projects, even if /w/foo exists.
  if (project.find('/') != std::string_view::npos || project == ".") {
    const fs::path given = project.starts_with('/') ? fs::path(std::string(project)) : workspace_dir / std::string(project);
    if (is_folder(given)) folder = given;
  } else {
    folder = project_by_name(deploy, workspace_dir, project);
  }
  if (!folder) return core::fail(unknown_project(project, deploy));
  // A folder found below the workspace (by an entry or a relative path) is
  // built and read there: a link on the way must not take it elsewhere. An
  // absolute folder is the caller's own choice.
  if (!project.starts_with('/'))
    VARU_TRY_VOID(refuse_out_of_workspace(workspace_dir, folder->lexically_relative(workspace_dir)));
  // Links are resolved only now, because the check above has to see the path as it was written.
  folder = core::canonical_or_given(*folder);
  // A path left as "/w/." has the file name "."; its parent "/w" gives the id "w".
  if (folder->filename() == ".") folder = folder->parent_path();

  DeployProject out;
  out.dir = *folder;
  const fs::path last = folder->filename();
  // The root folder has no last segment, so the request's text stands in as the id.
  out.id = last.empty() ? std::string(project) : core::utf8_lossy(last.string());

  // Keyed by the folder's name, not by the request's text: "plugins/foo" looks up "foo". A setting
  // present in the override replaces the deploy section's whole list, nothing is merged, and each
  // missing one falls back by itself.
  const auto found = deploy.overrides.find(out.id);
  const ProjectOverride* over = found == deploy.overrides.end() ? nullptr : &found->second;
  out.build = default_build_command(over && over->build ? over->build : deploy.build, out.dir);
  out.then = over && over->then ? *over->then : deploy.then;
  out.artifacts = over && over->artifacts ? *over->artifacts : deploy.artifacts;
  // An artifacts list that is given but empty gets the defaults too, whereas a given but empty
  // ignore list stays empty.
  if (out.artifacts.empty()) out.artifacts.assign(default_artifacts().begin(), default_artifacts().end());
  if (over && over->ignore)
    out.ignore = *over->ignore;
  else if (deploy.ignore)
    out.ignore = *deploy.ignore;
  else
    out.ignore.assign(default_ignore().begin(), default_ignore().end());
  return out;
}

std::optional<std::vector<std::string>> default_build_command(std::optional<std::vector<std::string>> given,
                                                              const fs::path& dir) {
  if (given) return given;
  std::error_code ec;
  if (fs::is_regular_file(dir / "gradlew", ec) && !ec) return std::vector<std::string>{"./gradlew", "-q", "build", "-x", "test"};
  return std::nullopt;
}

core::Status build_project(DevManager& manager, const LoadedWorkspace& workspace, const DeployProject& project,
                           DeployLines& lines, const WorkspaceDeployLimits& limits, const StepLimits& step_limits,
                           const std::optional<core::async::CancelToken>& cancel) {
  if (!project.build) {
    return core::fail(core::CoreError::area(
        "dev_deploy_failed", fmt::format("nothing builds {} (no gradlew): set deploy.build, or deploy.overrides.{}.build, in {}",
                                         project.id, project.id, "varu-dev.yml")));
  }
  // Both callbacks capture locals by reference, so they must not be kept beyond this call.
  return manager.run_deploy_build(
      [&] { push_step_line(lines, "waiting for another deploy's build to finish"); },
      [&]() -> core::Status {
        push_step_line(lines, fmt::format("building {}", project.id));
        // Gathered once the build's turn has come, not before the wait, and shared by all its
        // commands.
        const auto vars = workspace_env(manager, workspace, kRunKindActions);
        std::vector<std::vector<std::string>> commands{*project.build};
        commands.insert(commands.end(), project.then.begin(), project.then.end());
        for (const std::vector<std::string>& command : commands) {
          StepSpec step{.name = "build", .argv = command, .cwd = project.dir, .env = {}, .timeout = limits.command};
          // Only the program word is resolved against the project folder; the arguments stay as
          // written. A command therefore needs at least one word.
          step.argv.front() = resolve_workspace_path(command.front(), project.dir);
          // Catches a cancel that came between two commands, before another process is started.
          if (cancel && cancel->is_cancelled()) return core::fail(core::CoreError::cancelled());
          // The command's output goes out live as it prints; the run's own
          // lines keep only the last ones of a command that failed.
          const LineObserver live = [&lines](std::span<const std::string_view> out) { lines.stream(out); };
          const StepRun run = VARU_TRY(run_step(step, workspace.id, vars, live, step_limits, cancel));
          if (run.cancelled) return core::fail(core::CoreError::cancelled());
          // A timed-out command counts as failed even if its run is marked ok. A failure returns
          // below, so the commands after it aren't run.
          if (run.ok && !run.timed_out) continue;
          const std::size_t n = run.output.size();
          // The comparison keeps the unsigned subtraction from wrapping: with a limit of 40, 100
          // lines start at 60 and 25 lines start at 0.
          const std::size_t from = n > limits.failed_lines ? n - limits.failed_lines : 0;
          for (std::size_t i = from; i < n; ++i) lines.keep(run.output[i]);
          return core::fail(core::CoreError::area(
              "dev_deploy_failed", fmt::format("{} failed in {}{}", fmt::join(command, " "),
                                               display_relative_path(project.dir, workspace.folder),
                                               run.timed_out ? " (timed out after 30 minutes)" : "")));
        }
        return {};
      },
      cancel);
}

}  // namespace varu::dev
