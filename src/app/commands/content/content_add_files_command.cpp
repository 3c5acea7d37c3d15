/*
 * Reads the instance and the paths from the call, opens the instance's content target, and answers
 * with what was added and skipped. Adding and identifying happen in one call, which gets the time
 * limit.
 */
#include "app/commands/content/content_add_files_command.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/content_call.h"
#include "app/commands/dispatcher.h"
#include "content/content/add.h"

namespace varu::app {

namespace {

struct ContentAddFilesArgs {
  std::string instance_id;
  std::vector<std::string> paths;
};
constexpr auto kContentAddFilesParams = core::json::param_list<ContentAddFilesArgs>(
    core::json::required_param<&ContentAddFilesArgs::instance_id>("instanceId"),
    core::json::required_param<&ContentAddFilesArgs::paths>("paths"));

CommandOutput content_add_files_command(CommandCall& call, const ContentAddFilesArgs& args) {
  // `VARU_TRY` returns on failure, so a missing client is refused before the instance is opened or
  // any file copied.
  auto client = VARU_TRY(call.state<content::ModrinthClient>());
  const auto id = args.instance_id;
  const auto paths = args.paths;
  const auto target = VARU_TRY(open_target(call, id));
  return answer_json(
      content::add_result_json(content::add_and_identify(target, std::move(client), paths, kAddIdentifyLimit)));
}

}  // namespace

void add_content_add_files_command(CommandTable& table) {
  // Runs as a task because copying and the lookup may take seconds, which would hold up the
  // calling thread.
  table.add("content_add_files", RunMode::Task, kContentAddFilesParams, content_add_files_command);
}

}  // namespace varu::app
