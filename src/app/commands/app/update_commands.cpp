/*
 * Thin commands over the managed Updates state: each fetches it, failing with an error if it is
 * absent, and hands the work to the update functions. Reading the status and running a check
 * answer in the same JSON form, so a caller can treat both alike.
 */
#include "app/commands/app/update_commands.h"

#include <nlohmann/json.hpp>

#include "app/commands/dispatcher.h"
#include "app/updates/update_check.h"
#include "app/updates/update_install.h"
#include "app/updates/update_state.h"

namespace varu::app {

namespace {

CommandOutput update_status_command(CommandCall& call) {
  auto updates = VARU_TRY(call.state<Updates>());
  return answer_json(write_update_status(updates->status_copy()));
}

CommandOutput update_check_command(CommandCall& call) {
  auto updates = VARU_TRY(call.state<Updates>());
  return answer_json(write_update_status(update_check(call.app(), *updates)));
}

CommandOutput update_install_command(CommandCall& call) {
  auto updates = VARU_TRY(call.state<Updates>());
  desktop::App& app = call.app();
  // The restart is passed in as a callable, which leaves its moment to update_install; calling it
  // here directly would restart even after a failed install.
  return answer_status(update_install(app, *updates, [&app] { app.restart(); }));
}

}  // namespace

void add_update_commands(CommandTable& table) {
  table.add("update_status", RunMode::Task, update_status_command);
  table.add("update_check", RunMode::Task, update_check_command);
  table.add("update_install", RunMode::Task, update_install_command);
}

}  // namespace varu::app
