/*
 * Answers the modpack commands and the instance export by turning JSON arguments into calls on the
 * content library and its results back into JSON. register_modpack_commands ties a command name to
 * a parameter list and a handler; the handler gets its arguments as a struct and fetches the
 * application state it needs, and VARU_TRY ends it early when a piece is missing. Install, import,
 * update and rollback start a task and answer with its record, while the other handlers answer
 * with a finished result. Handlers that start or plan pack work share the services gathered by
 * modpack_services.
 */
#include "app/commands/modpacks/modpack_commands.h"

#include <memory>
#include <optional>
#include <string>

#include "app/background_jobs.h"
#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/content_task.h"
#include "app/commands/dispatcher.h"
#include "app/commands/modpacks/import_commands.h"
#include "app/commands/modpacks/share.h"
#include "app/commands/modpacks/share_links.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "app/modpack_update_checks.h"
#include "app/usage_events.h"
#include "content/content/install.h"
#include "content/modrinth/client.h"
#include "content/mrpack/instance_export.h"
#include "content/mrpack/link.h"
#include "content/mrpack/new_instance.h"
#include "content/mrpack/pack_update.h"
#include "content/share/update_plan.h"
#include "game/install/pipeline.h"
#include "game/instance/instance_and_task.h"
#include "game/instance/instance_summary.h"
#include "game/launch/launch.h"
#include "game/state/game.h"

namespace varu::app {

// Looks up the state before building the bundle, so a missing piece ends the command with a
// CommandFailure before a task exists. The callbacks may run after the command has answered, which
// is why install_game keeps its own copies of the game and services handles.
std::expected<content::ModpackTaskServices, CommandFailure> modpack_services(CommandCall& call) {
  auto game = VARU_TRY(call.state<game::Game>());
  auto core = VARU_TRY(call.state<CoreState>());
  auto services = VARU_TRY(call.state<GameServices>());
  // Held by reference here and in the two usage callbacks, so the App must outlive any task that
  // still holds them. The call itself is not captured and may end first.
  desktop::App& app = call.app();
  content::ModpackTaskServices out{
      .game = game,
      .install = VARU_TRY(content_job_services(call)),
      .http = core->http().client,
      .install_game = [game, services](const game::InstanceTaskRun& run) -> core::Status {
        // The handle and key come from the task that is already running, so the game install
        // reports under that task. A failure leaves through VARU_TRY as this callback's Status; a
        // success carries no value on.
        VARU_TRY(game::install_game(game, *install_services(services), run.handle, run.key, false));
        return {};
      },
      .instance_created = [&app](const std::string& minecraft,
                                 std::string_view loader) { track_usage_event_loader(app, minecraft, loader); },
      .import_used =
          [&app](std::string_view source) {
            // The view is copied into a string, so the event doesn't depend on how long the
            // caller's text lives.
            track_usage_event(app, core::telemetry::event::ImportUsed{std::string(source)});
          },
  };
  return out;
}

namespace {

// Install and import share this answer because both make the instance first and fill it in a task.
// The caller gets the two together and can show the instance while the task still runs.
CommandOutput answer_created(const core::Result<content::CreatedInstance>& made) {
  return answer_result(
      made, [](const content::CreatedInstance& m) { return game::instance_and_task_json(m.instance, m.task); });
}

// A versionId or name left out stays nullopt and is passed on that way, so the default is chosen
// by start_modpack_install and not here.
struct ModpackInstallArgs {
  std::string project_id;
  std::optional<std::string> version_id;
  std::optional<std::string> name;
};
constexpr auto kModpackInstallParams =
    core::json::param_list<ModpackInstallArgs>(core::json::required_param<&ModpackInstallArgs::project_id>("projectId"),
                                               core::json::optional_param<&ModpackInstallArgs::version_id>("versionId"),
                                               core::json::optional_param<&ModpackInstallArgs::name>("name"));

// The project is fetched within the command, before the task starts. An unknown project therefore
// fails the command itself and makes no instance, while a version that turns out to hold no pack
// fails the task later. The task gets the fetched project and not the text the caller sent, so a
// slug such as "pack" ends up recorded as the project's own id.
CommandOutput modpack_install_command(CommandCall& call, const ModpackInstallArgs& args) {
  const auto project_id = args.project_id;
  const auto version_id = args.version_id;
  const auto name = args.name;
  const auto services = VARU_TRY(modpack_services(call));
  const auto project = VARU_TRY(fetch_content_project(call, project_id));
  return answer_created(content::start_modpack_install(services, *project, version_id, name));
}

// allowForeignHosts is required, so a caller has to state its choice; there is no silent default
// for downloading from other hosts.
struct ModpackImportFileArgs {
  std::string path;
  bool allow_foreign_hosts;
  std::optional<std::string> name;
};
constexpr auto kModpackImportFileParams = core::json::param_list<ModpackImportFileArgs>(
    core::json::required_param<&ModpackImportFileArgs::path>("path"),
    core::json::required_param<&ModpackImportFileArgs::allow_foreign_hosts>("allowForeignHosts"),
    core::json::optional_param<&ModpackImportFileArgs::name>("name"));

// A caller can send false first, show the hosts named in the refusal, and call again with true.
// The refusal makes no instance, so the second call starts from the same state.
CommandOutput modpack_import_file_command(CommandCall& call, const ModpackImportFileArgs& args) {
  const auto path = args.path;
  const auto allow = args.allow_foreign_hosts;
  const auto name = args.name;
  const auto services = VARU_TRY(modpack_services(call));
  return answer_created(content::start_modpack_import_file(services, path, allow, name));
}

// Update and rollback work on an instance the caller already knows, so the task record alone is
// enough.
CommandOutput answer_started(const core::Result<content::ModpackTaskStart>& started) {
  return answer_result(started,
                       [](const content::ModpackTaskStart& s) { return core::write_task_record_json(s.task); });
}

// choices is optional as a whole: leaving it out is not an error, and the handler puts a
// default-made UpdateChoices in its place.
struct ModpackUpdateArgs {
  std::string instance_id;
  std::string version_id;
  std::optional<content::UpdateChoices> choices;
};
constexpr auto kModpackUpdateParams =
    core::json::param_list<ModpackUpdateArgs>(core::json::required_param<&ModpackUpdateArgs::instance_id>("instanceId"),
                                              core::json::required_param<&ModpackUpdateArgs::version_id>("versionId"),
                                              core::json::optional_param<&ModpackUpdateArgs::choices>("choices"));

// Answers once the task has started, so a successful answer doesn't mean the update is done; its
// outcome is in the task's own record.
CommandOutput modpack_update_command(CommandCall& call, const ModpackUpdateArgs& args) {
  const auto instance_id = args.instance_id;
  const auto version_id = args.version_id;
  const auto choices = args.choices;
  const auto services = VARU_TRY(modpack_services(call));
  return answer_started(
      content::start_modpack_update(services, instance_id, version_id, choices.value_or(content::UpdateChoices{})));
}

struct ModpackPlanArgs {
  std::string instance_id;
  std::string version_id;
};
constexpr auto kModpackPlanParams =
    core::json::param_list<ModpackPlanArgs>(core::json::required_param<&ModpackPlanArgs::instance_id>("instanceId"),
                                            core::json::required_param<&ModpackPlanArgs::version_id>("versionId"));

// Takes the same instance and version as modpack_update but answers with the plan itself and no
// task record. Choices made from that plan are then sent with the update.
CommandOutput modpack_plan_command(CommandCall& call, const ModpackPlanArgs& args) {
  const auto instance_id = args.instance_id;
  const auto version_id = args.version_id;
  const auto services = VARU_TRY(modpack_services(call));
  return answer_result(content::run_modpack_plan(services, instance_id, version_id), content::write_update_plan);
}

// Needs no version, since the instance id is the whole request. Like the update it answers with a
// started task, not with the finished rollback.
CommandOutput modpack_rollback_command(CommandCall& call, const InstanceArgs& args) {
  const auto instance_id = args.instance_id;
  const auto services = VARU_TRY(modpack_services(call));
  return answer_started(content::start_modpack_rollback(services, instance_id));
}

CommandOutput answer_summary(const core::Result<game::InstanceSummary>& summary) {
  return answer_result(summary, [](const game::InstanceSummary& s) { return game::summary_json(s); });
}

// Needs the game state alone, so it works without the install services that modpack_services
// insists on.
CommandOutput modpack_status_command(CommandCall& call, const InstanceArgs& args) {
  const auto instance_id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  return answer_result(content::modpack_status(*game, instance_id),
                       [](const std::optional<content::ModpackStatus>& status) {
                         // An empty status is a success, answered as JSON null. An unknown
                         // instance is a failed Result instead, so callers can tell "has no pack"
                         // from "doesn't exist".
                         return status ? content::modpack_status_json(*status) : nlohmann::ordered_json(nullptr);
                       });
}

// Hands over the game handle, not just its paths, because the change is also announced in the
// instance list. The summary answered no longer has a source.
CommandOutput modpack_unlink_command(CommandCall& call, const InstanceArgs& args) {
  const auto instance_id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  return answer_summary(content::unlink_modpack(game, instance_id));
}

// The reverse of unlink, working from the link kept in the pack record. It is refused when the
// instance already has a source, even the same pack.
CommandOutput modpack_relink_command(CommandCall& call, const InstanceArgs& args) {
  const auto instance_id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  return answer_summary(content::relink_modpack(game, instance_id));
}

// Works on the paths alone and doesn't look the instance up, so an unknown id or a missing backup
// also answers null.
CommandOutput modpack_discard_backup_command(CommandCall& call, const InstanceArgs& args) {
  const auto instance_id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  return answer_status(content::discard_modpack_backup(game->paths(), instance_id));
}

struct ModpackVersionsArgs {
  std::string instance_id;
  std::optional<bool> fresh;
};
constexpr auto kModpackVersionsParams = core::json::param_list<ModpackVersionsArgs>(
    core::json::required_param<&ModpackVersionsArgs::instance_id>("instanceId"),
    core::json::optional_param<&ModpackVersionsArgs::fresh>("fresh"));

// fresh left out or sent as null counts as false, and the list may then come from the cache. Only
// true asks Modrinth again.
CommandOutput modpack_versions_command(CommandCall& call, const ModpackVersionsArgs& args) {
  const auto instance_id = args.instance_id;
  const auto fresh = args.fresh;
  auto game = VARU_TRY(call.state<game::Game>());
  auto client = VARU_TRY(call.state<content::ModrinthClient>());
  return answer_result(content::followed_pack_versions(*game, *client, instance_id, fresh.value_or(false)),
                       content::modpack_versions_json);
}

struct InstanceExportArgs {
  std::string instance_id;
  content::ExportSpec spec;
  std::string path;
};
constexpr auto kInstanceExportParams = core::json::param_list<InstanceExportArgs>(
    core::json::required_param<&InstanceExportArgs::instance_id>("instanceId"),
    core::json::required_param<&InstanceExportArgs::spec>("spec"),
    core::json::required_param<&InstanceExportArgs::path>("path"));

// Builds its own, smaller set of services, so an export doesn't depend on everything
// modpack_services requires. The answer comes from run_instance_export's result, not from a task
// record, though the work is tracked through core->tasks().
CommandOutput instance_export_command(CommandCall& call, const InstanceExportArgs& args) {
  const auto instance_id = args.instance_id;
  const auto spec = args.spec;
  const auto path = args.path;
  auto game = VARU_TRY(call.state<game::Game>());
  auto core = VARU_TRY(call.state<CoreState>());
  auto client = VARU_TRY(call.state<content::ModrinthClient>());
  // try_get and not state(), because GameServices is optional here: without it the loader sources
  // use the process-wide endpoints, and the export still runs.
  const auto services = call.app().state().try_get<GameServices>();
  const content::InstanceExportServices exporting{
      .game = game,
      .client = client,
      .loaders = game::LoaderSources::from(core->http(), services ? services->endpoints : core::Endpoints::process()),
      .tasks = core->tasks(),
  };
  return answer_result(content::run_instance_export(exporting, instance_id, spec, path), content::exported_pack_json);
}

// Reads the result UpdateChecks already holds and takes no arguments, so asking for it doesn't
// start a check.
CommandOutput modpack_updates_command(CommandCall& call) {
  auto checks = VARU_TRY(call.state<UpdateChecks>());
  return answer_json(pack_updates_json(checks->last_result()));
}

}  // namespace

// The parameter list and the handler in a row must use the same args struct. Commands that take
// just an instanceId share kInstanceParams, and modpack_updates has no list at all. The share and
// import commands join the same table at the end, so registering this group brings them along.
void register_modpack_commands(CommandTable& table) {
  table.add("modpack_install", RunMode::Task, kModpackInstallParams, modpack_install_command);
  table.add("modpack_import_file", RunMode::Task, kModpackImportFileParams, modpack_import_file_command);
  table.add("modpack_plan", RunMode::Task, kModpackPlanParams, modpack_plan_command);
  table.add("modpack_update", RunMode::Task, kModpackUpdateParams, modpack_update_command);
  table.add("modpack_rollback", RunMode::Task, kInstanceParams, modpack_rollback_command);
  table.add("modpack_status", RunMode::Task, kInstanceParams, modpack_status_command);
  table.add("modpack_unlink", RunMode::Task, kInstanceParams, modpack_unlink_command);
  table.add("modpack_relink", RunMode::Task, kInstanceParams, modpack_relink_command);
  table.add("modpack_discard_backup", RunMode::Task, kInstanceParams, modpack_discard_backup_command);
  table.add("modpack_versions", RunMode::Task, kModpackVersionsParams, modpack_versions_command);
  table.add("modpack_updates", RunMode::Task, modpack_updates_command);
  table.add("instance_export", RunMode::Task, kInstanceExportParams, instance_export_command);
  register_share_link_commands(table);
  register_share_commands(table);
  register_import_commands(table);
}

}  // namespace varu::app
