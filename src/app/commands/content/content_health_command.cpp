/*
 * Reports whether an instance's mods go together. The instance id is resolved to a target,
 * content_health examines it, and the answer is written as JSON; an unknown instance fails at
 * open_target.
 */
#include "app/commands/content/content_health_command.h"

#include <nlohmann/json.hpp>

#include <string>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/content_call.h"
#include "app/commands/dispatcher.h"
#include "content/compat/check_answer.h"
#include "content/compat/health.h"

namespace varu::app {

namespace {

CommandOutput content_health_command(CommandCall& call, const InstanceArgs& args) {
  const auto id = args.instance_id;
  const auto target = VARU_TRY(open_target(call, id));
  return answer_result(content::content_health(target), content::mod_health_answer_json);
}

}  // namespace

// The id is the only argument, so the shared kInstanceParams serves instead of a list of its own.
void add_content_health_command(CommandTable& table) {
  table.add("content_health", RunMode::Task, kInstanceParams, content_health_command);
}

}  // namespace varu::app
