/*
 * Answers the two commands about newer versions of an instance's files. Checking does its work
 * inside the call and answers with the listed items, so it needs only the Modrinth client.
 * Updating needs the full job services: it opens the instance, builds a title and hands a job to
 * start_content_task, whose result is the answer.
 */
#include "app/commands/content/content_update_command.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/content_call.h"
#include "app/commands/content_task.h"
#include "app/commands/dispatcher.h"
#include "content/mrpack/content_updates.h"
#include "core/json/writer.h"

namespace varu::app {

namespace {

struct ContentUpdateArgs {
  std::string instance_id;
  // The reader named here turns the text into a folder kind while the arguments are read, so an
  // unknown kind is refused before the handler runs.
  ReadValue<content::read_content_folder> kind;
  std::vector<std::string> files;
};
constexpr auto kContentUpdateParams = core::json::param_list<ContentUpdateArgs>(
    core::json::required_param<&ContentUpdateArgs::instance_id>("instanceId"),
    read_param<&ContentUpdateArgs::kind, content::read_content_folder>("kind", core::json::ParamKind::Choice),
    core::json::required_param<&ContentUpdateArgs::files>("files"));

CommandOutput content_update_command(CommandCall& call, const ContentUpdateArgs& args) {
  const auto services = VARU_TRY(content_job_services(call));
  const auto id = args.instance_id;
  const auto kind = args.kind;
  auto files = args.files;
  auto target = VARU_TRY(open_target(call, id));
  // One name gives a title with that name; no names or several give a count. The count is of the
  // names asked for, whether or not they have an update. It is read before `files` is moved into
  // the job.
  core::TaskSpec spec{"content_update",
                      files.size() == 1 ? named_title("update", "Updating {}", files.front())
                                        : counted_title("updateFiles", "Updating {} files", files.size()),
                      id, std::nullopt};
  return start_content_task(call, std::move(spec),
                            [target = std::move(target), services, kind,
                             files = std::move(files)](const core::TaskHandle& task) -> core::Status {
                              // The status is passed on as it is, so a failed update becomes the
                              // task's failure.
                              return content::update_content_files(target, *services, kind, files, task);
                            });
}

struct ContentCheckUpdatesArgs {
  std::string instance_id;
  ReadValue<content::read_content_folder> kind;
};
constexpr auto kContentCheckUpdatesParams = core::json::param_list<ContentCheckUpdatesArgs>(
    core::json::required_param<&ContentCheckUpdatesArgs::instance_id>("instanceId"),
    read_param<&ContentCheckUpdatesArgs::kind, content::read_content_folder>("kind", core::json::ParamKind::Choice));

CommandOutput content_check_updates_command(CommandCall& call, const ContentCheckUpdatesArgs& args) {
  auto client = VARU_TRY(call.state<content::ModrinthClient>());
  const auto id = args.instance_id;
  const auto kind = args.kind;
  const auto target = VARU_TRY(open_target(call, id));
  // The list is written only when the check succeeds; otherwise its error is the answer.
  return answer_result(content::check_content_updates(target, *client, kind),
                       [](const std::vector<content::ContentItem>& items) {
                         return core::json::json_array_of(items, content::content_item_json);
                       });
}

}  // namespace

void add_content_update_commands(CommandTable& table) {
  table.add("content_check_updates", RunMode::Task, kContentCheckUpdatesParams, content_check_updates_command);
  table.add("content_update", RunMode::Task, kContentUpdateParams, content_update_command);
}

}  // namespace varu::app
