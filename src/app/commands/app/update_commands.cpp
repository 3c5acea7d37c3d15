#include "app/commands/app/update_commands.h"

#include <nlohmann/json.hpp>

#include "app/commands/dispatcher.h"
#include "app/updates/update_check.h"
#include "app/updates/update_install.h"
#include "app/updates/update_state.h"

namespace varu::app {

void add_update_commands(CommandTable& table) {
  table.add("update_status", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto updates = VARU_TRY(call.state<Updates>());
    return answer_json(write_update_status(updates->status_copy()));
  });
  table.add("update_check", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto updates = VARU_TRY(call.state<Updates>());
    return answer_json(write_update_status(update_check(call.app(), *updates)));
  });
  table.add("update_install", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto updates = VARU_TRY(call.state<Updates>());
    desktop::App& app = call.app();
    return answer_status(update_install(app, *updates, [&app] { app.restart(); }));
  });
}

}  // namespace varu::app
