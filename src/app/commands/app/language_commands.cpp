#include "app/commands/app/language_commands.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_call.h"
#include "app/commands/dispatcher.h"
#include "app/play/online_state.h"
#include "core/log.h"
#include "core/sys.h"
#include "core/telemetry/recording.h"
#include "core/telemetry/telemetry.h"
#include "core/util/fs.h"

namespace varu::app {

namespace {

namespace telemetry = core::telemetry;

constexpr std::string_view kTarget = "varu_launcher_lib::commands::feedback";

}  // namespace

void add_language_commands(CommandTable& table) {
  table.add("app_language", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto language = VARU_TRY(call.arg<std::string>("language"));
    auto usage = VARU_TRY(call.state<telemetry::Telemetry>("telemetry"));
    auto online = VARU_TRY(call.state<Online>("online"));
    online->set_service_language(language);
    if (!core::is_language_tag(language)) return answer_null();

    std::string bytes;
    bool was_set = false;
    {
      std::lock_guard lock(usage->mutex);
      usage->state.system.language = language;
      auto& remembered = usage->state.remembered;
      if (remembered.language == language) return answer_null();
      was_set = remembered.language.has_value();
      remembered.language = language;
      bytes = telemetry::write_remembered(remembered);
    }
    // The first language set isn't a change.
    if (was_set) telemetry::record_usage_event(*usage, telemetry::event::LanguageChanged{language});
    if (auto saved = core::write_atomic(usage->telemetry_dir / "state.json", bytes); !saved)
      core::log::warn(kTarget, "couldn't save the usage data state: {}", saved.error().to_string());
    return answer_null();
  });

  table.add("install_id_get", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto usage = VARU_TRY(call.state<telemetry::Telemetry>("telemetry"));
    std::string id;
    {
      std::lock_guard lock(usage->mutex);
      id = usage->state.installation_id;
    }
    return answer_json(nlohmann::ordered_json(id));
  });
}

}  // namespace varu::app
