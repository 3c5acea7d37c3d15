/*
 * Answers two commands that put content into an instance, one by project and one by a list of
 * exact versions. Both handlers get the services, open the instance, look up the project if one
 * was given, build the title and hand a job to start_content_task, whose result is the answer. A
 * failure before that last step fails the call, while a failure inside the job is the task's. The
 * jobs own copies of what they need, because they can run on after the call has returned.
 */
#include "app/commands/content/content_install_command.h"

#include <memory>
#include <utility>
#include <vector>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/content_call.h"
#include "app/commands/content_task.h"
#include "app/commands/dispatcher.h"
#include "content/content/install.h"

namespace varu::app {

namespace {

struct ContentInstallArgs {
  std::string instance_id;
  std::string project_id;
  std::optional<std::string> version_id;
};
constexpr auto kContentInstallParams = core::json::param_list<ContentInstallArgs>(
    core::json::required_param<&ContentInstallArgs::instance_id>("instanceId"),
    core::json::required_param<&ContentInstallArgs::project_id>("projectId"),
    core::json::optional_param<&ContentInstallArgs::version_id>("versionId"));

CommandOutput content_install_command(CommandCall& call, const ContentInstallArgs& args) {
  const auto services = VARU_TRY(content_job_services(call));
  const auto id = args.instance_id;
  const auto project = args.project_id;
  const auto version = args.version_id;
  // The instance is opened before the project is looked up, so an unknown instance id ends the
  // call without a request to Modrinth.
  auto target = VARU_TRY(open_target(call, id));
  const auto found = VARU_TRY(fetch_content_project(call, project));
  core::TaskSpec spec{"content_install", named_title("install", "Installing {}", found->title), id, found->id};
  return start_content_task(
      call, std::move(spec),
      [target = std::move(target), services, project, version,
       title = found->title](const core::TaskHandle& task) -> core::Status {
        const auto report = VARU_TRY(content::install_project(target, *services, project, version, task));
        // Nothing to place: the version is there already, and the task's end says so.
        if (report.installed.empty())
          task.set_stage(core::Phrase{"alreadyInstalled", {{"name", title}}, "Already installed."});
        // Having nothing to place still counts as success; only the stage differs.
        return {};
      });
}

// `update` is required, so a call that leaves it out is refused rather than taken as an install.
struct ContentInstallVersionsArgs {
  std::string instance_id;
  std::vector<std::string> version_ids;
  bool update;
  std::optional<std::string> project_id;
  std::optional<std::vector<std::string>> enable;
  std::optional<std::vector<std::string>> disable;
};
constexpr auto kContentInstallVersionsParams = core::json::param_list<ContentInstallVersionsArgs>(
    core::json::required_param<&ContentInstallVersionsArgs::instance_id>("instanceId"),
    core::json::required_param<&ContentInstallVersionsArgs::version_ids>("versionIds"),
    core::json::required_param<&ContentInstallVersionsArgs::update>("update"),
    core::json::optional_param<&ContentInstallVersionsArgs::project_id>("projectId"),
    core::json::optional_param<&ContentInstallVersionsArgs::enable>("enable"),
    core::json::optional_param<&ContentInstallVersionsArgs::disable>("disable"));

CommandOutput content_install_versions_command(CommandCall& call, const ContentInstallVersionsArgs& args) {
  const auto services = VARU_TRY(content_job_services(call));
  const auto id = args.instance_id;
  auto versions = args.version_ids;
  const auto update = args.update;
  const auto project = args.project_id;
  // Absent and null both become an empty list, so the job then turns no file on or off.
  auto enable = args.enable.value_or(std::vector<std::string>{});
  auto disable = args.disable.value_or(std::vector<std::string>{});
  auto target = VARU_TRY(open_target(call, id));
  std::optional<std::string> project_id, project_title;
  // Only a given project costs a lookup. Without one both values stay empty, the title counts the
  // versions and the record gets no project id.
  if (project) {
    const auto found = VARU_TRY(fetch_content_project(call, *project));
    project_id = found->id;
    project_title = found->title;
  }
  // The count is read here, before the versions are moved into the job below; after the move it
  // could be 0.
  core::TaskSpec spec{update ? "content_update" : "content_install",
                      install_versions_title(project_title, update, versions.size()), id, std::move(project_id)};
  return start_content_task(call, std::move(spec),
                            [target = std::move(target), services, versions = std::move(versions),
                             enable = std::move(enable),
                             disable = std::move(disable)](const core::TaskHandle& task) -> core::Status {
                              VARU_TRY_VOID(
                                  content::install_version_ids(target, *services, versions, enable, disable, task));
                              return {};
                            });
}

}  // namespace

// The first matching line wins. A project with `update` false is named whatever the count. With
// `update` true it is named only for exactly one version, so three versions give "Updating 3
// mods". Without a project the count is used even when it is 1.
core::Phrase install_versions_title(const std::optional<std::string>& project_title, bool update,
                                    std::size_t count) {
  if (project_title && !update) return named_title("install", "Installing {}", *project_title);
  if (project_title && count == 1) return named_title("update", "Updating {}", *project_title);
  if (update) return counted_title("updateMods", "Updating {} mods", count);
  return counted_title("installMods", "Installing {} mods", count);
}

void add_content_install_commands(CommandTable& table) {
  table.add("content_install", RunMode::Task, kContentInstallParams, content_install_command);
  table.add("content_install_versions", RunMode::Task, kContentInstallVersionsParams, content_install_versions_command);
}

}  // namespace varu::app
