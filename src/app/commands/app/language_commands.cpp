/*
 * Passes the page's language on to the online service and the usage data, and answers the install
 * id that the usage data holds.
 */
#include "app/commands/app/language_commands.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "app/play/online_state.h"
#include "core/sys.h"
#include "core/telemetry/telemetry.h"

namespace varu::app {

namespace telemetry = core::telemetry;

namespace {

struct AppLanguageArgs {
  std::string language;
};
constexpr auto kAppLanguageParams =
    core::json::param_list<AppLanguageArgs>(core::json::required_param<&AppLanguageArgs::language>("language"));

CommandOutput app_language_command(CommandCall& call, const AppLanguageArgs& args) {
  auto language = args.language;
  auto usage = VARU_TRY(call.state<telemetry::Telemetry>());
  // Both states are looked up before anything is set, so a missing one fails the call without a
  // half-made change.
  auto online = VARU_TRY(call.state<Online>());
  // Comes before the tag check on purpose of order: a text that is no tag still has to reach the
  // service, while the usage data keeps its last language.
  online->set_service_language(language);
  if (!core::is_language_tag(language)) return answer_null();

  usage->remember_language(language);
  return answer_null();
}

CommandOutput install_id_get_command(CommandCall& call) {
  auto usage = VARU_TRY(call.state<telemetry::Telemetry>());
  return answer_json(nlohmann::ordered_json(usage->installation_id()));
}

}  // namespace

void add_language_commands(CommandTable& table) {
  table.add("app_language", RunMode::Task, kAppLanguageParams, app_language_command);
  table.add("install_id_get", RunMode::Task, install_id_get_command);
}

}  // namespace varu::app
