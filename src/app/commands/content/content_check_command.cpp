/*
 * Answers what a change to an instance's content would lead to. The dispatcher fills
 * ContentCheckArgs from the call's JSON, the handler collects the managed state the check needs,
 * and compat_check's result is turned into the reply by answer_result. Arguments that can't be
 * read are refused before the handler runs.
 */
#include "app/commands/content/content_check_command.h"

#include <nlohmann/json.hpp>

#include <string>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "content/compat/compat_check.h"
#include "content/util/file_names.h"
#include "game/state/game.h"

namespace varu::app {

namespace {

// `kind` and `request` are held as what their readers return, so the handler works on parsed
// values rather than raw JSON.
struct ContentCheckArgs {
  std::string instance_id;
  ReadValue<content::read_content_folder> kind;
  ReadValue<content::change_request_read> request;
};
constexpr auto kContentCheckParams = core::json::param_list<ContentCheckArgs>(
    core::json::required_param<&ContentCheckArgs::instance_id>("instanceId"),
    read_param<&ContentCheckArgs::kind, content::read_content_folder>("kind", core::json::ParamKind::Choice),
    read_param<&ContentCheckArgs::request, content::change_request_read>("request"));

CommandOutput content_check_command(CommandCall& call, const ContentCheckArgs& args) {
  auto core = VARU_TRY(call.state<CoreState>());
  auto game = VARU_TRY(call.state<game::Game>());
  auto client = VARU_TRY(call.state<content::ModrinthClient>());
  auto services = VARU_TRY(call.state<GameServices>());
  const auto id = args.instance_id;
  const auto kind = args.kind;
  const auto request = args.request;
  // compat_check opens the target before it looks at the kind, so an
  // unknown instance fails whatever the kind.
  const content::InstallServices install{client, core->downloader(), &services->endpoints};
  // compat_check takes the kind as text, so the parsed value is turned back into its JSON name.
  // `install` holds a pointer into `services`, which therefore has to stay alive until the check
  // returns.
  return answer_result(content::compat_check(install, *game, *services->probes, id,
                                             content::content_folder_json_name(kind), request),
                       content::check_answer_json);
}

}  // namespace

void add_content_check_command(CommandTable& table) {
  table.add("content_check", RunMode::Task, kContentCheckParams, content_check_command);
}

}  // namespace varu::app
