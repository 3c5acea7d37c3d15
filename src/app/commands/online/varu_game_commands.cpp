#include "app/commands/online/varu_game_commands.h"

#include <nlohmann/json.hpp>

#include "app/play/catalogue_play.h"
#include "app/play/online_state.h"
#include "core/json/writer.h"
#include "game/instance/instance_summary.h"
#include "game/state/game.h"
#include "online/catalogue/catalogue.h"

namespace varu::app {

namespace {

CommandOutput summary_answer(const core::Result<game::InstanceSummary>& summary) {
  return answer_result(summary, [](const game::InstanceSummary& s) { return game::summary_json(s); });
}

}  // namespace

void add_varu_game_commands(CommandTable& table) {
  table.add("varu_news", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto state = VARU_TRY(call.state<Online>());
    return answer_json(
        core::json::json_array_of(online::varu_news_list(state->service(), false), online::write_news_item));
  });
  table.add("varu_games", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto state = VARU_TRY(call.state<Online>());
    const bool wait = VARU_TRY(call.optional_arg<bool>("wait")).value_or(false);
    return answer_json(
        core::json::json_array_of(online::varu_games_catalogue(state->service(), wait), online::write_varu_game));
  });
  table.add("varu_store", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto state = VARU_TRY(call.state<Online>());
    return answer_json(
        core::json::json_array_of(online::varu_store_list(state->service(), false), online::write_store_item));
  });
  table.add("varu_play", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    CataloguePlay play;
    play.game_id = VARU_TRY(call.arg<std::string>("gameId"));
    play.instance_id = VARU_TRY(call.optional_arg<std::string>("instanceId"));
    play.ignore_health = VARU_TRY(call.optional_arg<bool>("ignoreHealth")).value_or(false);
    play.src = VARU_TRY(call.optional_arg<std::string>("src"));
    auto state = VARU_TRY(call.state<Online>());
    VARU_TRY(call.state<game::Game>());
    return summary_answer(play_catalogue_game(call.app(), *state, play));
  });
  table.add("varu_prepare", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    const auto game_id = VARU_TRY(call.arg<std::string>("gameId"));
    auto state = VARU_TRY(call.state<Online>());
    VARU_TRY(call.state<game::Game>());
    return summary_answer(prepare_catalogue_game(call.app(), *state, game_id));
  });
  table.add("varu_joined", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto state = VARU_TRY(call.state<Online>());
    return answer_json(nlohmann::ordered_json(online::load_joined_games(*state->service())));
  });
}

}  // namespace varu::app
