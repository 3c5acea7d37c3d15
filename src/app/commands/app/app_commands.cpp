/*
 * Holds the application commands: settings, tasks, app and system information, restart and the
 * start signal of the front end. Most handlers read CoreState and answer with JSON; changes to
 * settings all pass through apply_settings_patch. The window is shown by whichever comes first,
 * app_ready or the watchdog's timer, and the `shown` flag in AppState tells the watchdog that its
 * work is done.
 */
#include "app/commands/app/app_commands.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "app/api_environment.h"
#include "app/app_state.h"
#include "app/commands/app/close_guard.h"
#include "app/commands/app/desktop_links.h"
#include "app/commands/app/language_commands.h"
#include "app/commands/app/storage.h"
#include "app/commands/app/tray_menu.h"
#include "app/commands/app/update_commands.h"
#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "app/dev_mode.h"
#include "app/modpack_update_checks.h"
#include "app/play/deep_links.h"
#include "app/settings_change.h"
#include "app/start_clock.h"
#include "app/updates/update_state.h"
#include "core/async/runtime.h"
#include "core/log.h"
#include "core/sys.h"
#include "core/telemetry/recording.h"
#include "game/state/game.h"

namespace varu::app {

namespace {

constexpr std::string_view kTarget = "varu_launcher_lib";

// Whole seconds are written as seconds, the rest in milliseconds: 3000 gives "3s" and 1500 gives
// "1500ms".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace

// The timer keeps a reference to the app, so the app must still exist when the wait is over. The
// wait itself is copied.
void app_ready_watchdog(desktop::App& app, std::chrono::milliseconds wait) {
  core::async::Runtime::current_or_global().after(wait, [&app, wait] {
    auto state = app.state().try_get<AppState>();
    // Without an AppState there is no sign that the window was shown, so it is shown in that case
    // too.
    if (state && state->shown.load()) return;
    core::log::warn(kTarget, "app_ready didn't come within {}: showing the window anyway", duration_text(wait));
    show_main_window(app);
  });
}

namespace {

CommandOutput settings_answer(const core::Result<core::Settings>& settings) {
  if (!settings) return command_failed(settings.error());
  return answer_json(core::settings_to_json(*settings));
}

CommandOutput settings_get_command(CommandCall& call) {
  auto core = VARU_TRY(call.state<CoreState>());
  return settings_answer(core->settings());
}

// Turns usage data on only while the setting has no value, then answers with the settings in
// either case.
CommandOutput usage_data_offer_command(CommandCall& call) {
  auto core = VARU_TRY(call.state<CoreState>());
  const core::Settings current = core->settings();
  // A stored false counts as an answer as well, so a user who declined isn't switched back on, and
  // calling this again changes nothing.
  if (current.usage_data.has_value()) return settings_answer(current);
  const auto offer = core::json::Document::from_json(nlohmann::ordered_json{{"usageData", true}});
  return settings_answer(apply_settings_patch(call.app(), offer.root()));
}

CommandOutput app_info_command(CommandCall& call) {
  auto core = VARU_TRY(call.state<CoreState>());
  return answer_json(app_info_json(core->root(), varu_dev_env()));
}

CommandOutput tasks_list_command(CommandCall& call) {
  auto core = VARU_TRY(call.state<CoreState>());
  // Made an array at once, so the answer is "[]" and not "null" when there is no task list or it
  // is empty.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  if (core->tasks())
    for (const auto& record : core::list_tasks(*core->tasks())) out.push_back(core::write_task_record_json(record));
  return answer_json(out);
}

struct TaskCancelArgs {
  std::string task_id;
};
constexpr auto kTaskCancelParams =
    core::json::param_list<TaskCancelArgs>(core::json::required_param<&TaskCancelArgs::task_id>("taskId"));

// Fails in two ways: text that isn't a task id is invalid input, while a well-formed id that can't
// be cancelled, or a missing task list, is "not found".
CommandOutput task_cancel_command(CommandCall& call, const TaskCancelArgs& args) {
  auto text = args.task_id;
  auto core = VARU_TRY(call.state<CoreState>());
  const auto id = parse_task_id(text);
  if (!id) return command_failed(core::CoreError::invalid_input(fmt::format("Invalid task id \"{}\".", text)));
  if (!core->tasks() || !core::cancel_task(*core->tasks(), *id))
    return command_failed(core::CoreError::not_found("This task"));
  return answer_null();
}

CommandOutput app_restart_command(CommandCall& call) {
  // If no Game is registered, no game can be running and the restart goes ahead.
  if (auto game = call.app().state().try_get<game::Game>(); game && !game->running_games().empty())
    return command_failed(
        core::CoreError::area("restart_game_running", "Close your game first: the launcher restarts without it."));
  core::log::info(kTarget, "restarting on request");
  call.app().restart();
  return answer_null();
}

CommandOutput system_info_command(CommandCall& call) {
  // Tests point the probe at folders of their own.
  const auto roots = call.app().state().try_get<core::SysRoots>();
  const core::SystemInfo info = roots ? core::probe_system_info(*roots) : core::probe_system_info();
  return answer_json(nlohmann::ordered_json(info));
}

// The window comes first, so the user sees it before links are handled and the update checks
// begin. Showing it here is also what the watchdog waits for.
CommandOutput app_ready_command(CommandCall& call) {
  core::log::info(kTarget, "app_ready {} ms after the process started", std::llround(ms_since_start()));
  show_main_window(call.app());
  deep_links_ready(call.app());
  start_launcher_update_checks(call.app());
  start_modpack_update_checks(call.app());
  return answer_null();
}

CommandOutput install_id_reset_command(CommandCall& call) {
  auto telemetry = VARU_TRY(call.state<core::telemetry::Telemetry>());
  core::telemetry::install_id_reset(*telemetry);
  return answer_null();
}

// The patch is kept as a raw JSON value, since which keys and types are allowed is for
// apply_settings_patch to decide.
struct SettingsSetArgs {
  core::json::Value patch;
};
constexpr auto kSettingsSetParams = core::json::param_list<SettingsSetArgs>(
    read_param<&SettingsSetArgs::patch, any_value>("patch", core::json::ParamKind::Value));

CommandOutput settings_set_command(CommandCall& call, const SettingsSetArgs& args) {
  return settings_answer(apply_settings_patch(call.app(), args.patch));
}

}  // namespace

// Uses ordered JSON so the keys come out in the order they are set here. devMode is whatever the
// caller passes, whereas os, arch and devBuild are constants.
nlohmann::ordered_json app_info_json(const std::filesystem::path& data_dir, bool dev_mode) {
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info["version"] = core::kLauncherVersion;
  info["os"] = "linux";
  info["arch"] = "x86_64";
  info["dataDir"] = data_dir.string();
  info["devMode"] = dev_mode;
  // The service environment is fixed to production: this is a release build.
  info["devBuild"] = false;
  info["apiEnv"] = core::name_of(api_environment());
  return info;
}

// The names are what the front end calls. Handlers from the neighbouring files add their own rows
// to the same table.
void register_app_commands(CommandTable& table) {
  table.add("settings_get", RunMode::Task, settings_get_command);
  table.add("settings_set", RunMode::Task, kSettingsSetParams, settings_set_command);
  table.add("usage_data_offer", RunMode::Task, usage_data_offer_command);
  table.add("app_info", RunMode::Task, app_info_command);
  table.add("tasks_list", RunMode::Task, tasks_list_command);
  table.add("task_cancel", RunMode::Task, kTaskCancelParams, task_cancel_command);
  table.add("app_restart", RunMode::Task, app_restart_command);
  table.add("system_info", RunMode::Task, system_info_command);
  add_desktop_link_commands(table);

  table.add("app_ready", RunMode::Task, app_ready_command);
  table.add("install_id_reset", RunMode::Task, install_id_reset_command);
  add_language_commands(table);
  add_storage_commands(table);
  add_tray_commands(table);
  add_close_guard_commands(table);
  add_update_commands(table);
}

}  // namespace varu::app
