/*
 * Answers the Boost report of one instance: the id is checked by loading its config, the report's
 * path is built from the instance's game folder, and the parsed file becomes the JSON text of the
 * answer.
 */
#include "app/commands/game/boost_commands.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "game/boost/status.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/state/game.h"

namespace varu::app {

std::string boost_status_answer(const std::filesystem::path& path) {
  auto status = game::boost::read_status(path);
  if (!status) return "null";
  // Invalid UTF-8 in the report becomes U+FFFD; with the default handler `dump` would throw on it.
  return game::boost::status_json(*status).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

CommandOutput instance_boost_status_command(CommandCall& call, const InstanceArgs& args) {
  auto id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  // Loaded only so that an unknown instance fails instead of answering null like one without a
  // report.
  auto config = game::load(*game, id);
  if (!config) return command_failed(config.error());
  const auto path = game::boost::status_path(game::instance_game_dir(game->paths(), id));
  return boost_status_answer(path);
}

}  // namespace

void add_boost_commands(CommandTable& table) {
  table.add("instance_boost_status", RunMode::Task, kInstanceParams, instance_boost_status_command);
}

}  // namespace varu::app
