#include "app/commands/content/content_folder_commands.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/commands/command_call.h"
#include "app/commands/command_result.h"
#include "app/commands/content_call.h"
#include "app/commands/dispatcher.h"
#include "content/content/listing.h"
#include "content/content/remove.h"
#include "content/content/toggle.h"
#include "content/util/file_names.h"
#include "core/json/writer.h"

namespace varu::app {

namespace {

CommandOutput content_list_command(CommandCall& call) {
  const auto id = VARU_TRY(call.arg<std::string>("instanceId"));
  const auto kind = VARU_TRY(call.record("kind", content::read_content_folder));
  const auto target = VARU_TRY(open_target(call, id));
  return answer_result(content::content_list(target, kind), [](const std::vector<content::ContentItem>& items) {
    return core::json::json_array_of(items, content::content_item_json);
  });
}

CommandOutput content_toggle_command(CommandCall& call) {
  const auto id = VARU_TRY(call.arg<std::string>("instanceId"));
  const auto kind = VARU_TRY(call.record("kind", content::read_content_folder));
  const auto file = VARU_TRY(call.arg<std::string>("file"));
  const auto enabled = VARU_TRY(call.arg<bool>("enabled"));
  const auto target = VARU_TRY(open_target(call, id));
  return answer_result(content::content_set_enabled(target, kind, file, enabled), content::content_item_json);
}

CommandOutput content_remove_command(CommandCall& call) {
  const auto id = VARU_TRY(call.arg<std::string>("instanceId"));
  const auto kind = VARU_TRY(call.record("kind", content::read_content_folder));
  auto files = VARU_TRY(call.arg<std::vector<std::string>>("files"));
  const auto target = VARU_TRY(open_target(call, id));
  return answer_status(content::content_remove(target, kind, std::move(files)));
}

}  // namespace

void add_content_folder_commands(CommandTable& table) {
  table.add("content_list", RunMode::Task, content_list_command);
  table.add("content_toggle", RunMode::Task, content_toggle_command);
  table.add("content_remove", RunMode::Task, content_remove_command);
}

}  // namespace varu::app
