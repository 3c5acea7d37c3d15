#include "app/commands/app/language_commands.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_call.h"
#include "app/commands/dispatcher.h"
#include "app/play/online_state.h"
#include "core/sys.h"
#include "core/telemetry/telemetry.h"

namespace varu::app {

namespace telemetry = core::telemetry;

void add_language_commands(CommandTable& table) {
  table.add("app_language", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto language = VARU_TRY(call.arg<std::string>("language"));
    auto usage = VARU_TRY(call.state<telemetry::Telemetry>());
    auto online = VARU_TRY(call.state<Online>());
    online->set_service_language(language);
    if (!core::is_language_tag(language)) return answer_null();

    usage->remember_language(language);
    return answer_null();
  });

  table.add("install_id_get", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto usage = VARU_TRY(call.state<telemetry::Telemetry>());
    return answer_json(nlohmann::ordered_json(usage->installation_id()));
  });
}

}  // namespace varu::app
