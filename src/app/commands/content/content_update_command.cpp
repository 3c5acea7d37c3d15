#include "app/commands/content/content_update_command.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/commands/command_call.h"
#include "app/commands/command_result.h"
#include "app/commands/content_call.h"
#include "app/commands/content_task.h"
#include "app/commands/dispatcher.h"
#include "content/mrpack/content_updates.h"
#include "core/json/writer.h"

namespace varu::app {

namespace {

CommandOutput content_update_command(CommandCall& call) {
  const auto services = VARU_TRY(content_job_services(call));
  const auto id = VARU_TRY(call.arg<std::string>("instanceId"));
  const auto kind = VARU_TRY(call.record("kind", content::read_content_folder));
  auto files = VARU_TRY(call.arg<std::vector<std::string>>("files"));
  auto target = VARU_TRY(open_target(call, id));
  core::TaskSpec spec{"content_update",
                      files.size() == 1 ? named_title("update", "Updating {}", files.front())
                                        : counted_title("updateFiles", "Updating {} files", files.size()),
                      id, std::nullopt};
  return start_content_task(call, std::move(spec),
                            [target = std::move(target), services, kind,
                             files = std::move(files)](const core::TaskHandle& task) -> core::Status {
                              return content::update_content_files(target, *services, kind, files, task);
                            });
}

CommandOutput content_check_updates_command(CommandCall& call) {
  auto client = VARU_TRY(call.state<content::ModrinthClient>());
  const auto id = VARU_TRY(call.arg<std::string>("instanceId"));
  const auto kind = VARU_TRY(call.record("kind", content::read_content_folder));
  const auto target = VARU_TRY(open_target(call, id));
  return answer_result(content::check_content_updates(target, *client, kind),
                       [](const std::vector<content::ContentItem>& items) {
                         return core::json::json_array_of(items, content::content_item_json);
                       });
}

}  // namespace

void add_content_update_commands(CommandTable& table) {
  table.add("content_check_updates", RunMode::Task, content_check_updates_command);
  table.add("content_update", RunMode::Task, content_update_command);
}

}  // namespace varu::app
