/*
 * Registers one command that turns an instance id and a log file name into a link, answered as a
 * plain JSON string. The handler gathers the HTTP client, the service endpoints and the instance
 * paths from the app's state and passes them to online::log_share, which does the work. A required
 * state that can't be had ends the command before that call.
 */
#include "app/commands/modpacks/share.h"

#include <nlohmann/json.hpp>

#include <string>

#include "app/background_jobs.h"
#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "content/content/install.h"
#include "content/modrinth/client.h"
#include "game/install/pipeline.h"
#include "game/launch/launch.h"
#include "game/state/game.h"
#include "online/share_links/log_paste.h"

namespace varu::app {

namespace {

struct LogShareArgs {
  std::string instance_id;
  std::string file;
};
constexpr auto kLogShareParams =
    core::json::param_list<LogShareArgs>(core::json::required_param<&LogShareArgs::instance_id>("instanceId"),
                                         core::json::required_param<&LogShareArgs::file>("file"));

CommandOutput log_share_command(CommandCall& call, const LogShareArgs& args) {
  const auto instance_id = args.instance_id;
  const auto file = args.file;
  auto core = VARU_TRY(call.state<CoreState>());
  auto game = VARU_TRY(call.state<game::Game>());
  // Unlike the two states above, GameServices may be absent; the process-wide endpoints then stand
  // in. `endpoints` can refer into `services`, so `services` has to stay in scope until the call
  // below returns.
  const auto services = call.app().state().try_get<GameServices>();
  const core::Endpoints& endpoints = services ? services->endpoints : core::Endpoints::process();
  return answer_result(online::log_share(core->http().client, endpoints, game->paths(), instance_id, file),
                       [](const std::string& url) { return nlohmann::ordered_json(url); });
}

}  // namespace

void register_share_commands(CommandTable& table) {
  table.add("log_share", RunMode::Task, kLogShareParams, log_share_command);
}

}  // namespace varu::app
