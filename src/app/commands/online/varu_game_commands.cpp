/*
 * Turns the catalogue commands into calls on the online catalogue and the instance code, and
 * writes what comes back as JSON. The handlers share the managed Online state, and VARU_TRY ends a
 * command early when that state can't be had. Playing and preparing a game also require the Game
 * state and answer with an instance summary. Registration ties each name to its handler, with a
 * parameter list where the command takes arguments.
 */
#include "app/commands/online/varu_game_commands.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_params.h"
#include "app/play/catalogue_play.h"
#include "app/play/online_state.h"
#include "core/json/writer.h"
#include "game/instance/instance_summary.h"
#include "game/state/game.h"
#include "online/catalogue/catalogue.h"

namespace varu::app {

namespace {

// Shared by play and prepare so that both answer in the same form; the lambda shapes only a
// successful summary.
CommandOutput summary_answer(const core::Result<game::InstanceSummary>& summary) {
  return answer_result(summary, [](const game::InstanceSummary& s) { return game::summary_json(s); });
}

CommandOutput varu_news_command(CommandCall& call) {
  auto state = VARU_TRY(call.state<Online>());
  // The second argument is fixed at false here and for the store; only varu_games lets its caller
  // choose it.
  return answer_json(
      core::json::json_array_of(online::varu_news_list(state->service(), false), online::write_news_item));
}

struct VaruGamesArgs {
  // Stays empty when the caller omits it or sends null, which the handler then reads as false.
  std::optional<bool> wait;
};
constexpr auto kVaruGamesParams =
    core::json::param_list<VaruGamesArgs>(core::json::optional_param<&VaruGamesArgs::wait>("wait"));

CommandOutput varu_games_command(CommandCall& call, const VaruGamesArgs& args) {
  auto state = VARU_TRY(call.state<Online>());
  const bool wait = args.wait.value_or(false);
  return answer_json(
      core::json::json_array_of(online::varu_games_catalogue(state->service(), wait), online::write_varu_game));
}

CommandOutput varu_store_command(CommandCall& call) {
  auto state = VARU_TRY(call.state<Online>());
  return answer_json(
      core::json::json_array_of(online::varu_store_list(state->service(), false), online::write_store_item));
}

struct VaruPlayArgs {
  // Required, but an empty string still decodes; it fails later as varu_game_unknown.
  std::string game_id;
  std::optional<std::string> instance_id;
  std::optional<bool> ignore_health;
  std::optional<std::string> src;
};
constexpr auto kVaruPlayParams =
    core::json::param_list<VaruPlayArgs>(core::json::required_param<&VaruPlayArgs::game_id>("gameId"),
                                         core::json::optional_param<&VaruPlayArgs::instance_id>("instanceId"),
                                         core::json::optional_param<&VaruPlayArgs::ignore_health>("ignoreHealth"),
                                         core::json::optional_param<&VaruPlayArgs::src>("src"));

CommandOutput varu_play_command(CommandCall& call, const VaruPlayArgs& args) {
  CataloguePlay play;
  play.game_id = args.game_id;
  play.instance_id = args.instance_id;
  play.ignore_health = args.ignore_health.value_or(false);
  play.src = args.src;
  auto state = VARU_TRY(call.state<Online>());
  // The looked-up value is dropped: this line only makes a missing Game end the command before the
  // play code starts.
  VARU_TRY(call.state<game::Game>());
  return summary_answer(play_catalogue_game(call.app(), *state, play));
}

struct VaruPrepareArgs {
  std::string game_id;
};
constexpr auto kVaruPrepareParams =
    core::json::param_list<VaruPrepareArgs>(core::json::required_param<&VaruPrepareArgs::game_id>("gameId"));

CommandOutput varu_prepare_command(CommandCall& call, const VaruPrepareArgs& args) {
  const auto game_id = args.game_id;
  auto state = VARU_TRY(call.state<Online>());
  VARU_TRY(call.state<game::Game>());
  return summary_answer(prepare_catalogue_game(call.app(), *state, game_id));
}

CommandOutput varu_joined_command(CommandCall& call) {
  auto state = VARU_TRY(call.state<Online>());
  // Works with the service off too, since the joined games come from a file in the data folder.
  return answer_json(online::joined_games_json(online::load_joined_games(*state->service())));
}

}  // namespace

// Arguments are decoded by the parameter list before the handler runs, so a missing gameId or a
// wait that is a string is refused before anything is looked up.
void add_varu_game_commands(CommandTable& table) {
  table.add("varu_news", RunMode::Task, varu_news_command);
  table.add("varu_games", RunMode::Task, kVaruGamesParams, varu_games_command);
  table.add("varu_store", RunMode::Task, varu_store_command);
  table.add("varu_play", RunMode::Task, kVaruPlayParams, varu_play_command);
  table.add("varu_prepare", RunMode::Task, kVaruPrepareParams, varu_prepare_command);
  table.add("varu_joined", RunMode::Task, varu_joined_command);
}

}  // namespace varu::app
