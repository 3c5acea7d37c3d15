#include "app/commands/content/content_check_command.h"

#include <nlohmann/json.hpp>

#include <string>

#include "app/commands/command_call.h"
#include "app/commands/command_result.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "content/compat/compat_check.h"
#include "content/util/file_names.h"
#include "game/state/game.h"

namespace varu::app {

namespace {

CommandOutput content_check_command(CommandCall& call) {
  auto core = VARU_TRY(call.state<CoreState>());
  auto game = VARU_TRY(call.state<game::Game>());
  auto client = VARU_TRY(call.state<content::ModrinthClient>());
  auto services = VARU_TRY(call.state<GameServices>());
  const auto id = VARU_TRY(call.arg<std::string>("instanceId"));
  const auto kind = VARU_TRY(call.record("kind", content::read_content_folder));
  const auto request = VARU_TRY(call.record("request", content::change_request_read));
  // compat_check opens the target before it looks at the kind, so an
  // unknown instance fails whatever the kind.
  const content::InstallServices install{client, core->downloader(), &services->endpoints};
  return answer_result(content::compat_check(install, *game, *services->probes, id,
                                             content::content_folder_json_name(kind), request),
                       content::check_answer_json);
}

}  // namespace

void add_content_check_command(CommandTable& table) {
  table.add("content_check", RunMode::Task, content_check_command);
}

}  // namespace varu::app
