/*
 * Answers security_notices by loading the instance's config and writing the notices the game finds
 * for it as a JSON array, with the game's state taken from the call.
 */
#include "app/commands/content/content_security_command.h"

#include <nlohmann/json.hpp>

#include <string>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/dispatcher.h"
#include "core/json/writer.h"
#include "game/instance/instance_ops.h"
#include "game/security/security_notices.h"
#include "game/state/game.h"

namespace varu::app {

namespace {

CommandOutput security_notices_command(CommandCall& call, const InstanceArgs& args) {
  auto game = VARU_TRY(call.state<game::Game>());
  const auto id = args.instance_id;
  auto config = game::load(*game, id);
  // An id that doesn't load ends here with the loader's error, so the notices are worked out only
  // from a config that was read.
  if (!config) return command_failed(config.error());
  return answer_json(
      core::json::json_array_of(game::instance_security_notices(*game, id, *config), game::security_notice_json));
}

}  // namespace

void add_content_security_command(CommandTable& table) {
  table.add("security_notices", RunMode::Task, kInstanceParams, security_notices_command);
}

}  // namespace varu::app
