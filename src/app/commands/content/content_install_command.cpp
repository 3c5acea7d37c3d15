#include "app/commands/content/content_install_command.h"

#include <memory>
#include <utility>
#include <vector>

#include "app/commands/command_call.h"
#include "app/commands/command_result.h"
#include "app/commands/content_call.h"
#include "app/commands/content_task.h"
#include "app/commands/dispatcher.h"
#include "content/content/install.h"

namespace varu::app {

namespace {

CommandOutput content_install_command(CommandCall& call) {
  const auto services = VARU_TRY(content_job_services(call));
  const auto id = VARU_TRY(call.arg<std::string>("instanceId"));
  const auto project = VARU_TRY(call.arg<std::string>("projectId"));
  const auto version = VARU_TRY(call.optional_arg<std::string>("versionId"));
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
        return {};
      });
}

CommandOutput content_install_versions_command(CommandCall& call) {
  const auto services = VARU_TRY(content_job_services(call));
  const auto id = VARU_TRY(call.arg<std::string>("instanceId"));
  auto versions = VARU_TRY(call.arg<std::vector<std::string>>("versionIds"));
  const auto update = VARU_TRY(call.arg<bool>("update"));
  const auto project = VARU_TRY(call.optional_arg<std::string>("projectId"));
  auto enable = VARU_TRY(call.optional_arg<std::vector<std::string>>("enable")).value_or(std::vector<std::string>{});
  auto disable = VARU_TRY(call.optional_arg<std::vector<std::string>>("disable")).value_or(std::vector<std::string>{});
  auto target = VARU_TRY(open_target(call, id));
  std::optional<std::string> project_id, project_title;
  if (project) {
    const auto found = VARU_TRY(fetch_content_project(call, *project));
    project_id = found->id;
    project_title = found->title;
  }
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

core::Phrase install_versions_title(const std::optional<std::string>& project_title, bool update,
                                    std::size_t count) {
  if (project_title && !update) return named_title("install", "Installing {}", *project_title);
  if (project_title && count == 1) return named_title("update", "Updating {}", *project_title);
  if (update) return counted_title("updateMods", "Updating {} mods", count);
  return counted_title("installMods", "Installing {} mods", count);
}

void add_content_install_commands(CommandTable& table) {
  table.add("content_install", RunMode::Task, content_install_command);
  table.add("content_install_versions", RunMode::Task, content_install_versions_command);
}

}  // namespace varu::app
